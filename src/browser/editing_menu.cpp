#include "browser/editing_menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace lumivane {

MenuPlace MenuPlace::from(const QWebEngineContextMenuRequest &request)
{
    const auto flags = request.editFlags();
    MenuPlace place;
    place.editable = request.isContentEditable();
    place.canCut = flags.testFlag(QWebEngineContextMenuRequest::CanCut);
    place.canCopy = flags.testFlag(QWebEngineContextMenuRequest::CanCopy);
    place.canPaste = flags.testFlag(QWebEngineContextMenuRequest::CanPaste);
    place.canSelectAll = flags.testFlag(QWebEngineContextMenuRequest::CanSelectAll);
    place.selectedText = request.selectedText();
    place.misspelledWord = request.misspelledWord();
    place.suggestions = request.spellCheckerSuggestions();
    return place;
}

QList<MenuEntry> menuEntries(const MenuPlace &place)
{
    QList<MenuEntry> entries;
    if (!place.editable) {
        if (!place.selectedText.isEmpty())
            entries.append(MenuEntry{MenuEntry::Copy, QStringLiteral("&Copy")});
        return entries;
    }
    if (!place.misspelledWord.isEmpty()) {
        for (const QString &word : place.suggestions)
            entries.append(MenuEntry{MenuEntry::Suggestion, word});
        if (place.suggestions.isEmpty())
            entries.append(MenuEntry{MenuEntry::NoSuggestions, QStringLiteral("No spelling suggestions"), false});
        entries.append(MenuEntry{MenuEntry::Separator, {}});
    }
    entries.append(MenuEntry{MenuEntry::Cut, QStringLiteral("Cu&t"), place.canCut});
    entries.append(MenuEntry{MenuEntry::Copy, QStringLiteral("&Copy"), place.canCopy});
    entries.append(MenuEntry{MenuEntry::Paste, QStringLiteral("&Paste"), place.canPaste});
    entries.append(MenuEntry{MenuEntry::Separator, {}});
    entries.append(MenuEntry{MenuEntry::SelectAll, QStringLiteral("Select &All"), place.canSelectAll});
    return entries;
}

namespace {

QWebEnginePage::WebAction webAction(MenuEntry::Kind kind)
{
    switch (kind) {
    case MenuEntry::Cut:
        return QWebEnginePage::Cut;
    case MenuEntry::Copy:
        return QWebEnginePage::Copy;
    case MenuEntry::Paste:
        return QWebEnginePage::Paste;
    case MenuEntry::SelectAll:
        return QWebEnginePage::SelectAll;
    default:
        return QWebEnginePage::NoWebAction;
    }
}

QKeySequence shortcutOf(MenuEntry::Kind kind)
{
    switch (kind) {
    case MenuEntry::Cut:
        return QKeySequence::Cut;
    case MenuEntry::Copy:
        return QKeySequence::Copy;
    case MenuEntry::Paste:
        return QKeySequence::Paste;
    case MenuEntry::SelectAll:
        return QKeySequence::SelectAll;
    default:
        return {};
    }
}

} // namespace

QMenu *EditingMenu::build(QWebEngineView *view, const Extension &extend)
{
    const QWebEngineContextMenuRequest *request = view->lastContextMenuRequest();
    if (!request)
        return nullptr;
    const QList<MenuEntry> entries = menuEntries(MenuPlace::from(*request));
    if (entries.isEmpty())
        return nullptr;

    auto *menu = new QMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The page may go (a navigation, a closed window) while the menu is open.
    QWebEnginePage *page = view->page();
    for (const MenuEntry &entry : entries) {
        if (entry.kind == MenuEntry::Separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(entry.text);
        action->setEnabled(entry.enabled);
        if (entry.kind == MenuEntry::Suggestion) {
            // Suggestions are plain words: an ampersand in one is not a mnemonic.
            action->setText(QString(entry.text).replace(QLatin1Char('&'), QLatin1String("&&")));
            QObject::connect(action, &QAction::triggered, page, [page, word = entry.text] { page->replaceMisspelledWord(word); });
            continue;
        }
        const QWebEnginePage::WebAction command = webAction(entry.kind);
        if (command == QWebEnginePage::NoWebAction)
            continue;
        // Shown for the user to learn; the keys themselves go to the page as always.
        action->setShortcut(shortcutOf(entry.kind));
        action->setShortcutContext(Qt::WidgetShortcut);
        QObject::connect(action, &QAction::triggered, page, [page, command] { page->triggerAction(command); });
    }
    // The place for entries of other parts of the window (one at most, kept last).
    if (extend)
        extend(menu, view);
    return menu;
}

void EditingMenu::attach(QWebEngineView *view, Extension extend)
{
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [view, extend](const QPoint &at) {
        if (QMenu *menu = build(view, extend))
            menu->popup(view->mapToGlobal(at));
    });
}

} // namespace lumivane
