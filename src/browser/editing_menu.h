#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QMenu;
class QWebEngineContextMenuRequest;
class QWebEngineView;

namespace lumivane {

// What the engine tells about the place the user right-clicked.
struct MenuPlace {
    bool editable = false;
    bool canCut = false;
    bool canCopy = false;
    bool canPaste = false;
    bool canSelectAll = false;
    QString selectedText;
    QString misspelledWord;
    QStringList suggestions;

    static MenuPlace from(const QWebEngineContextMenuRequest &request);
};

struct MenuEntry {
    enum Kind { Suggestion, NoSuggestions, Cut, Copy, Paste, SelectAll, Separator };
    Kind kind;
    QString text;
    bool enabled = true;

    bool operator==(const MenuEntry &) const = default;
};

// The entries of the window's own context menu: in an editable field the
// spelling suggestions and the editing commands; elsewhere Copy for a
// selection (the page script shows that one where it runs). Nothing else:
// no history, links, saving or inspecting. Empty means no menu.
QList<MenuEntry> menuEntries(const MenuPlace &place);

// The window's context menu for `view`. The engine asks for it only after the
// page's own contextmenu listeners have let the event through, so a page that
// draws its own menu (and cancels the event) gets no second one. `extend`, if
// set, may add entries of its own at the end of a non-empty menu.
class EditingMenu {
public:
    using Extension = std::function<void(QMenu *menu, QWebEngineView *view)>;
    static void attach(QWebEngineView *view, Extension extend = {});
    // Builds the menu for the last request of `view` without showing it; null when empty.
    static QMenu *build(QWebEngineView *view, const Extension &extend = {});
};

} // namespace lumivane
