// The window's context menu in the real engine: the editing entries in a
// field, Copy for a selection elsewhere, a page's own menu left alone, and
// spelling suggestions from the dictionaries the build converted.
#include "engine_fixture.h"

#include "browser/spell_check.h"
#include "window/my_app.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineView>

using namespace lumivane;

namespace {

const QString kPage = QStringLiteral("/edit/menu.html");

void writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

QMenu *openMenu()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

QStringList entriesOf(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts << QString(action->text()).remove(QLatin1Char('&'));
    }
    return texts;
}

QAction *entry(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (QString(action->text()).remove(QLatin1Char('&')) == text)
            return action;
    }
    return nullptr;
}

class EditingMenuTest : public ScreenTest {
protected:
    static void SetUpTestSuite()
    {
        const QString site = EngineWorld::get().sitePath();
        QDir(site).mkpath(QStringLiteral("edit"));
        // Every listener of the page counts what it saw; #own and #ownField draw
        // their own menu (a title here) and cancel the event, as web applications do.
        writeFile(site + kPage,
                  QStringLiteral(
                      "<!doctype html><html><head><meta charset='utf-8'><title>Editing</title></head>"
                      "<body style='font:18px sans-serif;background:#fff'>"
                      "<p id='text'>Select this text</p>"
                      "<textarea id='field' style='width:300px;height:60px'>hello world</textarea>"
                      "<p id='own' style='padding:10px'>A card with its own menu</p>"
                      "<textarea id='ownField' style='width:300px;height:40px'>own field</textarea>"
                      "<div id='spell' contenteditable='true' spellcheck='true' "
                      "style='width:400px;height:40px;border:1px solid #999;font:24px sans-serif'></div>"
                      "<script>window.seen = {};"
                      "document.addEventListener('contextmenu', function (e) { seen[e.target.id] = (seen[e.target.id] || 0) + 1; });"
                      "['own', 'ownField'].forEach(function (id) {"
                      "  document.getElementById(id).addEventListener('contextmenu', function (e) {"
                      "    e.preventDefault(); document.title = 'own menu ' + id; });"
                      "});</script></body></html>"));
        // Dictionaries are chosen at start-up; the tests take the one they install.
        applySpellCheck(EngineWorld::get().profile(), {{QStringLiteral("en-US")}, {}});
    }

    static void TearDownTestSuite() { applySpellCheck(EngineWorld::get().profile(), {}); }

    void SetUp() override
    {
        ScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        navigateByScript(EngineWorld::get().url(QStringLiteral("app.localhost"), kPage));
        ASSERT_TRUE(waitForLoad(kPage));
        ASSERT_TRUE(waitUntil([&] { return js(QStringLiteral("document.readyState === 'complete'")).toBool(); }));
    }

    void TearDown() override
    {
        if (QMenu *menu = openMenu())
            menu->close();
        ScreenTest::TearDown();
    }

    // Right-clicks until the window's menu is open.
    QMenu *menuAt(const QPoint &at)
    {
        if (!clickUntil(at, Qt::RightButton, [] { return openMenu() != nullptr; }))
            return nullptr;
        return openMenu();
    }

    // The user guide's picture, taken when LUMIVANE_SHOTS names a folder.
    void shot(const QMenu *menu, const QString &name)
    {
        const QString folder = qEnvironmentVariable("LUMIVANE_SHOTS");
        if (folder.isEmpty())
            return;
        waitUntil([] { return false; }, 700);
        const QRect area = m_app->frameGeometry().united(menu->frameGeometry());
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(folder + QLatin1Char('/') + name);
    }

    int seen(const QString &id) { return js(QStringLiteral("seen['%1'] || 0").arg(id)).toInt(); }

    QString fieldValue() { return js(QStringLiteral("document.getElementById('field').value")).toString(); }
};

TEST_F(EditingMenuTest, AFieldOffersTheEditingEntriesAndTheyAct)
{
    const QPoint field = centerOf(QStringLiteral("#field"));
    QMenu *menu = menuAt(field);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entriesOf(menu), (QStringList{QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste"),
                                            QStringLiteral("Select All")}));
    // The page saw the event before the window's menu opened.
    EXPECT_EQ(seen(QStringLiteral("field")), 1);

    entry(menu, QStringLiteral("Select All"))->trigger();
    menu->close();
    ASSERT_TRUE(waitUntil([&] {
        return js(QStringLiteral("var f = document.getElementById('field');"
                                 "f.selectionStart === 0 && f.selectionEnd === f.value.length"))
            .toBool();
    }));

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    menu = menuAt(field);
    ASSERT_NE(menu, nullptr);
    QAction *cut = entry(menu, QStringLiteral("Cut"));
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->isEnabled());
    cut->trigger();
    menu->close();
    EXPECT_TRUE(waitUntil([&] { return fieldValue().isEmpty(); })) << fieldValue().toStdString();
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == QLatin1String("hello world"); }))
        << QGuiApplication::clipboard()->text().toStdString();

    // With nothing selected only Paste (and Select all of an empty field: nothing) can act.
    menu = menuAt(field);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(entry(menu, QStringLiteral("Cut"))->isEnabled());
    EXPECT_FALSE(entry(menu, QStringLiteral("Copy"))->isEnabled());
    QAction *paste = entry(menu, QStringLiteral("Paste"));
    ASSERT_TRUE(paste->isEnabled());
    paste->trigger();
    menu->close();
    EXPECT_TRUE(waitUntil([&] { return fieldValue() == QLatin1String("hello world"); })) << fieldValue().toStdString();
}

TEST_F(EditingMenuTest, ASelectionOutsideAFieldKeepsItsCopyItem)
{
    const QString menus = QStringLiteral("document.querySelectorAll('#custom-context-menu').length");
    js(QStringLiteral("var r = document.createRange(); r.selectNodeContents(document.getElementById('text'));"
                      "getSelection().removeAllRanges(); getSelection().addRange(r); true"));
    ASSERT_TRUE(clickUntil(centerOf(QStringLiteral("#text")), Qt::RightButton, [&] { return js(menus).toInt() == 1; }));
    EXPECT_EQ(openMenu(), nullptr);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_TRUE(clickUntil(QStringLiteral("#custom-context-menu div"),
                           [] { return QGuiApplication::clipboard()->text() == QLatin1String("Select this text"); }))
        << QGuiApplication::clipboard()->text().toStdString();
}

struct OwnMenuCase {
    const char *name;
    const char *element; // its id; it cancels the event and draws its own menu
    bool selectFirst; // a selection, which would otherwise get the Copy item
};

void PrintTo(const OwnMenuCase &c, std::ostream *os)
{
    *os << c.name;
}

class OwnMenus : public EditingMenuTest, public testing::WithParamInterface<OwnMenuCase> {};

// The page sees its event and, having cancelled it, shows its menu alone:
// neither the Copy item nor the window's menu appears. The engine's requests
// come in order, so once the menu of a later right-click elsewhere is open, a
// menu for the cancelled one would have come before it.
TEST_P(OwnMenus, GetTheirEventAndNoMenuOfOurs)
{
    const OwnMenuCase &c = GetParam();
    const QString id = QLatin1String(c.element);
    if (c.selectFirst)
        js(QStringLiteral("var r = document.createRange(); r.selectNodeContents(document.getElementById('%1'));"
                          "getSelection().removeAllRanges(); getSelection().addRange(r); true")
               .arg(id));
    QSignalSpy requests(view(), &QWidget::customContextMenuRequested);
    ASSERT_TRUE(clickUntil(centerOf(QLatin1Char('#') + id), Qt::RightButton,
                           [&] { return page()->title() == QStringLiteral("own menu ") + id; }));
    EXPECT_EQ(seen(id), 1);

    QMenu *later = menuAt(centerOf(QStringLiteral("#field")));
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(requests.count(), 1);
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('#custom-context-menu').length")).toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Places, OwnMenus,
                         testing::Values(OwnMenuCase{"SelectedText", "own", true}, OwnMenuCase{"TextField", "ownField", false}),
                         [](const testing::TestParamInfo<OwnMenuCase> &info) { return std::string(info.param.name); });

TEST_F(EditingMenuTest, AMisspelledWordGetsSuggestionsThatReplaceIt)
{
    ASSERT_TRUE(dictionariesIn(engineDictionaryFolder()).contains(QStringLiteral("en-US")))
        << "no en-US.bdic in \"" << engineDictionaryFolder().toStdString()
        << "\": install hunspell-en-us and qt6-webengine-dev-tools (scripts/install-deps), then build";
    ASSERT_TRUE(clickUntil(QStringLiteral("#spell"),
                           [&] { return js(QStringLiteral("document.activeElement.id === 'spell'")).toBool(); }));
    // The engine checks a word once the next one begins.
    QTest::keyClicks(view()->focusProxy(), QStringLiteral("A speling mistake "));
    ASSERT_TRUE(waitUntil([&] {
        return js(QStringLiteral("document.getElementById('spell').textContent.trim() === 'A speling mistake'")).toBool();
    }));
    const auto wordCenter = [&] {
        const QVariantList box =
            js(QStringLiteral("(function () { var host = document.getElementById('spell');"
                              "var walk = document.createTreeWalker(host, NodeFilter.SHOW_TEXT), n;"
                              "while ((n = walk.nextNode())) { var i = n.data.indexOf('speling'); if (i < 0) continue;"
                              "var r = document.createRange(); r.setStart(n, i); r.setEnd(n, i + 7);"
                              "var b = r.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; } })()"))
                .toList();
        return box.size() == 2 ? QPoint(int(box[0].toDouble()), int(box[1].toDouble())) : QPoint(-1, -1);
    };

    // The dictionary loads in the background: ask again until the engine marks the word.
    QMenu *menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        if (QMenu *open = openMenu())
            open->close();
        menu = menuAt(wordCenter());
        return menu && entry(menu, QStringLiteral("spelling"));
    }, 60000)) << (menu ? entriesOf(menu).join(QLatin1Char('|')).toStdString() : std::string("no menu"));
    // Suggestions first, then the editing entries; nothing else.
    const QStringList entries = entriesOf(menu);
    EXPECT_EQ(entries.mid(entries.size() - 4),
              (QStringList{QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Select All")}));
    shot(menu, QStringLiteral("editing-menu.png"));
    entry(menu, QStringLiteral("spelling"))->trigger();
    menu->close();
    EXPECT_TRUE(waitUntil([&] {
        return js(QStringLiteral("document.getElementById('spell').textContent.trim() === 'A spelling mistake'")).toBool();
    })) << js(QStringLiteral("document.getElementById('spell').textContent")).toString().toStdString();
}

} // namespace
