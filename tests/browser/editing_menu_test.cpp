// What the window's context menu offers for each place, without the engine.
#include "browser/editing_menu.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace lumivane;
using Kind = MenuEntry::Kind;

namespace {

// A row pairs one place with the exact menu expected for it. The parameterised test passes the
// place to menuEntries, splits the result into a list of kinds and a list of enabled flags, and
// compares both with the row, so a missing, extra or reordered entry fails.
struct PlaceCase {
    const char *name;
    MenuPlace place;
    QList<Kind> kinds;
    // Runs parallel to kinds, so a new entry needs a value in both lists at the same index; the
    // rows expect separators to be enabled.
    QList<bool> enabled; // of each entry, separators included
};

// GoogleTest finds this through the argument's namespace; without it a failure would print the row
// as raw bytes.
void PrintTo(const PlaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class MenuEntries : public testing::TestWithParam<PlaceCase> {};

TEST_P(MenuEntries, OfferOnlyEditingAndCopy)
{
    const PlaceCase &c = GetParam();
    const QList<MenuEntry> entries = menuEntries(c.place);
    QList<Kind> kinds;
    QList<bool> enabled;
    for (const MenuEntry &entry : entries) {
        kinds << entry.kind;
        enabled << entry.enabled;
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(enabled, c.enabled);
}

// The four flags are all bool, so swapped arguments still compile; the order is cut, copy, paste,
// select all.
MenuPlace field(bool cut, bool copy, bool paste, bool all)
{
    MenuPlace place;
    place.editable = true;
    place.canCut = cut;
    place.canCopy = copy;
    place.canPaste = paste;
    place.canSelectAll = all;
    return place;
}

// Starts from a field where only paste and select all are possible, which is why both misspelling
// rows end in false, false, true, true, true: cut, copy, paste, separator, select all.
MenuPlace misspelled(QStringList suggestions)
{
    MenuPlace place = field(false, false, true, true);
    place.misspelledWord = QStringLiteral("helo");
    place.suggestions = suggestions;
    return place;
}

// Sets only the text, so the enabled Copy in its row must come about with the other members at
// their defaults.
MenuPlace selection(const QString &text)
{
    MenuPlace place;
    place.selectedText = text;
    return place;
}

// Two suggestions give 2 + 1 separator + 5 editing entries = 8; with none, a single disabled
// NoSuggestions stands in their place, giving 7. Row names become test names, so they must be
// unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Places, MenuEntries,
    testing::Values(
        PlaceCase{"NothingOutsideAField", MenuPlace{}, {}, {}},
        PlaceCase{"CopyForASelectionOutsideAField", selection(QStringLiteral("words")), {Kind::Copy}, {true}},
        PlaceCase{"EmptyFieldCanOnlyPaste", field(false, false, true, false),
                  {Kind::Cut, Kind::Copy, Kind::Paste, Kind::Separator, Kind::SelectAll}, {false, false, true, true, false}},
        PlaceCase{"FieldWithASelection", field(true, true, true, true),
                  {Kind::Cut, Kind::Copy, Kind::Paste, Kind::Separator, Kind::SelectAll}, {true, true, true, true, true}},
        PlaceCase{"SuggestionsComeFirst", misspelled({QStringLiteral("hello"), QStringLiteral("help")}),
                  {Kind::Suggestion, Kind::Suggestion, Kind::Separator, Kind::Cut, Kind::Copy, Kind::Paste, Kind::Separator,
                   Kind::SelectAll},
                  {true, true, true, false, false, true, true, true}},
        PlaceCase{"AMisspellingWithoutSuggestionsSaysSo", misspelled({}),
                  {Kind::NoSuggestions, Kind::Separator, Kind::Cut, Kind::Copy, Kind::Paste, Kind::Separator, Kind::SelectAll},
                  {false, true, false, false, true, true, true}}),
    [](const testing::TestParamInfo<PlaceCase> &info) { return std::string(info.param.name); });

TEST(MenuEntries, SuggestionsAreTheEnginesWordsInItsOrder)
{
    // Qt menus read an ampersand as a shortcut marker, so "R&D" shows that the entry carries the
    // word unescaped.
    const QList<MenuEntry> entries = menuEntries(misspelled({QStringLiteral("hello"), QStringLiteral("R&D")}));
    // Stops here on a short list, since indexing past its end below would be invalid.
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries[0].text, QStringLiteral("hello"));
    EXPECT_EQ(entries[1].text, QStringLiteral("R&D"));
}

} // namespace
