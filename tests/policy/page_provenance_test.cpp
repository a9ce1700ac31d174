// Who asked for what, as the page's record tells it: what may be signed, which
// window moves stand, and whose click pays for a launch or a download.
#include "policy/page_provenance.h"

#include "row_name.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace lumivane;

namespace {

const ServiceDomains kDomains{QStringLiteral("svc.example"), QStringLiteral("youtube.com"),
                              QStringLiteral("podcasts.apple.com"), {QStringLiteral("idp.example")},
                              QUrl(QStringLiteral("https://app.svc.example/"))};
const QUrl kStart(QStringLiteral("https://app.svc.example/start"));
const QUrl kStartSigned(QStringLiteral("https://app.svc.example/start?token=t&timestamp=1"));
const QUrl kPay(QStringLiteral("https://app.svc.example/pay?amount=1000"));
const QUrl kService(QStringLiteral("https://app.svc.example"));
const QUrl kOther(QStringLiteral("https://evil.example"));
const QUrl kProvider(QStringLiteral("https://login.idp.example"));
const QUrl kNone;

// A small world: a page with a clock that stands still, and the engine's calls as verbs.
struct Page {
    std::int64_t now = 1000;
    PageProvenance record{[this] { return now; }};
    QUrl shows;

    RequestVerdict leave(const QUrl &url, const QUrl &initiator, bool mainFrame = true)
    {
        return record.requestLeaving({url, initiator, mainFrame, shows}, kDomains);
    }
    // The application opens the start page signed, as start-up does.
    void openStart()
    {
        record.mainFrameOffered(kStartSigned, Offer::AppLoad);
        leave(kStartSigned, kNone);
        commit(kStartSigned);
    }
    // A navigation of the main frame that the engine lets through and commits.
    void commit(const QUrl &url)
    {
        record.shown(url);
        shows = url;
    }
    // A page of `initiator`'s origin sends the window to `url`, which loads.
    void pageSends(const QUrl &url, const QUrl &initiator)
    {
        record.mainFrameOffered(url, Offer::PageStarted);
        leave(url, initiator);
        commit(url);
    }
};

struct SigningCase {
    const char *name;
    std::function<void(Page &)> before; // what happened first
    std::function<bool(Page &)> offer;  // the navigation in question; false when refused at once
    QUrl url;
    QUrl initiator;
    bool offered;  // acceptNavigationRequest lets it go on
    bool signable; // its request may carry a signature
    bool moveRefused;
};

void PrintTo(const SigningCase &c, std::ostream *os)
{
    *os << c.name;
}

class WhoMaySign : public testing::TestWithParam<SigningCase> {};

TEST_P(WhoMaySign, TheRecordDecides)
{
    const SigningCase &c = GetParam();
    Page page;
    page.openStart();
    c.before(page);
    const bool offered = c.offer(page);
    EXPECT_EQ(offered, c.offered);
    if (!offered)
        return;
    const RequestVerdict verdict = page.leave(c.url, c.initiator);
    EXPECT_EQ(verdict.mayBeSigned, c.signable);
    EXPECT_EQ(verdict.refuseMove, c.moveRefused);
}

const auto nothing = [](Page &) {};
const auto reloadBy = [](bool user, const QUrl &url) {
    return [user, url](Page &p) {
        if (user)
            p.record.appHistoryStep();
        return p.record.mainFrameOffered(url, Offer::Reload);
    };
};
const auto historyTo = [](bool user, const QUrl &url) {
    return [user, url](Page &p) {
        if (user)
            p.record.appHistoryStep();
        return p.record.mainFrameOffered(url, Offer::HistoryMove);
    };
};
// A script sent the main frame on with location.replace(): the engine calls it a redirect.
const auto clientRedirect = [](const QUrl &url) {
    return [url](Page &p) { return p.record.redirectOffered(url, true) == PageProvenance::Redirect::Client; };
};
const auto pageStarted = [](const QUrl &url) {
    return [url](Page &p) { return p.record.mainFrameOffered(url, Offer::PageStarted); };
};
// An opaque frame (sandboxed, data:) the user clicked sends the window to the pay page.
const auto opaqueFrameSentPay = [](Page &p) {
    p.record.activation().userActed(PagePart::frame(QString()));
    p.pageSends(kPay, kNone);
};
const auto otherSiteSentPay = [](Page &p) {
    p.record.activation().userActed(PagePart::frame(originText(kOther)));
    p.pageSends(kPay, kOther);
};

INSTANTIATE_TEST_SUITE_P(
    Rows, WhoMaySign,
    testing::Values(
        SigningCase{"AppLoad", nothing, [](Page &p) { return p.record.mainFrameOffered(kPay, Offer::AppLoad); }, kPay,
                    kNone, true, true, false},
        SigningCase{"LoadForAnotherPage",
                    [](Page &p) { p.record.loadingForPage(kPay); },
                    [](Page &p) { return p.record.mainFrameOffered(kPay, Offer::AppLoad); }, kPay, kNone, true, false,
                    false},
        SigningCase{"UserReloadsTheAppsEntry", nothing, reloadBy(true, kStartSigned), kStartSigned, kNone, true, true,
                    false},
        SigningCase{"PageReloadsTheAppsEntry", nothing, reloadBy(false, kStartSigned), kStartSigned, kNone, true, true,
                    false},
        SigningCase{"UserReloadsAnEntryAnOpaqueFrameOpened", opaqueFrameSentPay, reloadBy(true, kPay), kPay, kNone, true,
                    false, false},
        SigningCase{"UserReloadsAnEntryAnotherSiteOpened", otherSiteSentPay, reloadBy(true, kPay), kPay, kNone, true,
                    false, false},
        SigningCase{"UserGoesBackToTheAppsEntry", otherSiteSentPay, historyTo(true, kStartSigned), kStartSigned, kNone,
                    true, true, false},
        SigningCase{"UserGoesForwardToAnEntryAnotherSiteOpened",
                    [](Page &p) {
                        otherSiteSentPay(p);
                        p.record.appHistoryStep();
                        p.record.mainFrameOffered(kStartSigned, Offer::HistoryMove);
                        p.commit(kStartSigned);
                    },
                    historyTo(true, kPay), kPay, kNone, true, false, false},
        SigningCase{"ScriptWalksHistoryWithoutAClick", otherSiteSentPay, historyTo(false, kStartSigned), kStartSigned,
                    kNone, false, false, false},
        SigningCase{"ScriptWalksHistoryAfterAClickInAFrame",
                    [](Page &p) {
                        otherSiteSentPay(p);
                        p.record.activation().userActed(PagePart::frame(originText(kOther)));
                    },
                    historyTo(false, kStartSigned), kStartSigned, kNone, false, false, false},
        SigningCase{"ScriptWalksHistoryAfterAClickOnThePage",
                    [](Page &p) { p.record.activation().userActed(PagePart::page()); }, historyTo(false, kStartSigned),
                    kStartSigned, kNone, true, true, false},
        SigningCase{"ErrorPageReloadsTheAppsEntry", [](Page &p) { p.record.failed(kStartSigned); },
                    pageStarted(kStartSigned), kStartSigned, kNone, true, true, false},
        SigningCase{"ErrorPageReloadsTheAppsEntryAsAClientRedirect", [](Page &p) { p.record.failed(kStartSigned); },
                    clientRedirect(kStartSigned), kStartSigned, kNone, true, true, false},
        SigningCase{"ErrorPageReloadsAnEntryAnotherSiteOpened",
                    [](Page &p) {
                        otherSiteSentPay(p);
                        p.record.failed(kPay);
                    },
                    pageStarted(kPay), kPay, kNone, true, false, false},
        SigningCase{"OpaqueFrameReplacesTheWindowsAddress", nothing, clientRedirect(kPay), kPay, kNone, true, false, true},
        SigningCase{"OpaqueFrameReplacesTheAddressWhileTheAppLoadsOne",
                    [](Page &p) {
                        p.record.mainFrameOffered(kStartSigned, Offer::AppLoad);
                        p.leave(kStartSigned, kNone);
                        p.record.started(kPay);
                    },
                    clientRedirect(kPay), kPay, kNone, true, false, true},
        SigningCase{"SameDocumentRouteOfTheAppsEntry",
                    [](Page &p) { p.commit(QUrl(QStringLiteral("https://app.svc.example/route/7"))); },
                    reloadBy(true, QUrl(QStringLiteral("https://app.svc.example/route/7"))),
                    QUrl(QStringLiteral("https://app.svc.example/route/7")), kNone, true, true, false},
        SigningCase{"SameDocumentRouteOfAnEntryAnotherSiteOpened",
                    [](Page &p) {
                        otherSiteSentPay(p);
                        p.commit(QUrl(QStringLiteral("https://app.svc.example/route/7")));
                    },
                    reloadBy(true, QUrl(QStringLiteral("https://app.svc.example/route/7"))),
                    QUrl(QStringLiteral("https://app.svc.example/route/7")), kNone, true, false, false},
        SigningCase{"ServicePageMovesTheWindow", nothing, pageStarted(kPay), kPay, kService, true, true, false},
        SigningCase{"OpaqueFrameMovesTheWindowWithoutAClick", nothing, pageStarted(kPay), kPay, kNone, true, false, true},
        SigningCase{"OpaqueFrameMovesTheWindowAfterAClickOnThePage",
                    [](Page &p) { p.record.activation().userActed(PagePart::page()); }, pageStarted(kPay), kPay, kNone,
                    true, false, true},
        SigningCase{"OpaqueFrameMovesTheWindowAfterAClickInIt",
                    [](Page &p) { p.record.activation().userActed(PagePart::frame(QString())); }, pageStarted(kPay), kPay,
                    kNone, true, false, false},
        SigningCase{"OtherSiteMovesTheWindowAfterAClickInAnotherFrame",
                    [](Page &p) { p.record.activation().userActed(PagePart::frame(QStringLiteral("https://video.example"))); },
                    pageStarted(kPay), kPay, kOther, true, false, true},
        SigningCase{"OtherSiteMovesTheWindowAfterAClickInIt",
                    [](Page &p) { p.record.activation().userActed(PagePart::frame(originText(kOther))); },
                    pageStarted(kPay), kPay, kOther, true, false, false},
        SigningCase{"ProvidersFrameInsideAServicePageWithoutAClick", nothing, pageStarted(kPay), kPay, kProvider, true,
                    false, true},
        SigningCase{"ProvidersOwnPageReturnsToTheService",
                    [](Page &p) { p.commit(QUrl(QStringLiteral("https://login.idp.example/flow"))); },
                    pageStarted(kPay), kPay, kProvider, true, true, false}),
    [](const testing::TestParamInfo<SigningCase> &info) { return std::string(info.param.name); });

// A redirect keeps whoever started its chain; the application's own signing
// redirect is told apart from a server's.
TEST(PageProvenance, RedirectsKeepTheirChain)
{
    Page page;
    page.openStart();
    const QUrl signedPay(QStringLiteral("https://app.svc.example/pay?amount=1000&token=t&timestamp=2"));
    page.record.mainFrameOffered(kPay, Offer::PageStarted);
    EXPECT_TRUE(page.leave(kPay, kService).mayBeSigned);
    page.record.signedRedirect(signedPay);
    EXPECT_EQ(page.record.redirectOffered(signedPay, true), PageProvenance::Redirect::Own);
    EXPECT_TRUE(page.leave(signedPay, kService).mayBeSigned);

    const QUrl moved(QStringLiteral("https://app.svc.example/moved"));
    EXPECT_EQ(page.record.redirectOffered(moved, true), PageProvenance::Redirect::Server);
    EXPECT_TRUE(page.record.chainMayBeSigned());
    EXPECT_TRUE(page.record.takeServerRedirect(moved));
    EXPECT_FALSE(page.record.takeServerRedirect(moved)) << "once";

    // An opaque frame's chain stays unsigned through its server's redirects.
    page.record.activation().userActed(PagePart::frame(QString()));
    page.record.mainFrameOffered(kPay, Offer::PageStarted);
    EXPECT_FALSE(page.leave(kPay, kNone).mayBeSigned);
    EXPECT_EQ(page.record.redirectOffered(moved, true), PageProvenance::Redirect::Server);
    EXPECT_FALSE(page.record.chainMayBeSigned());
    EXPECT_FALSE(page.leave(moved, kNone).mayBeSigned);
}

// Post/redirect/get: a service form is posted (signed on its way out), and the
// server answers with a redirect, often back to the form's own address. The
// engine reported the form's load as started before offering it; a redirect
// back to that address later in the chain is still the server's, which the
// window must load signed, not a new navigation to sign in flight (the engine
// fails a redirect that is sent on again).
struct PrgCase {
    const char *name;
    QUrl form;   // where the form posts
    QUrl target; // where the server's answer sends the window
    bool startReportedAfterOffer; // as Qt 6.4 does; its source for 6.8 reads the other way
};

void PrintTo(const PrgCase &c, std::ostream *os)
{
    *os << c.name;
}

class PostRedirectGet : public testing::TestWithParam<PrgCase> {};

const QUrl kPostP1(QStringLiteral("https://app.svc.example/index.php?id=p1"));
const QUrl kPostNoQuery(QStringLiteral("https://app.svc.example/index.php"));

// The engine's calls for a service page's form, up to the server's answer.
void postSignedForm(Page &page, const QUrl &form, bool startReportedAfterOffer = true)
{
    if (!startReportedAfterOffer)
        page.record.started(form);
    ASSERT_TRUE(page.record.mainFrameOffered(form, Offer::PageStarted));
    if (startReportedAfterOffer)
        page.record.started(form);
    const RequestVerdict verdict = page.leave(form, kService);
    ASSERT_TRUE(verdict.mayBeSigned);
    ASSERT_FALSE(verdict.refuseMove);
    QUrl signedForm = form;
    QUrlQuery query(form);
    query.addQueryItem(QStringLiteral("token"), QStringLiteral("t"));
    query.addQueryItem(QStringLiteral("timestamp"), QStringLiteral("2"));
    signedForm.setQuery(query);
    page.record.signedRedirect(signedForm);
    ASSERT_EQ(page.record.redirectOffered(signedForm, true), PageProvenance::Redirect::Own);
    ASSERT_TRUE(page.leave(signedForm, kService).mayBeSigned);
}

TEST_P(PostRedirectGet, TheServersAnswerContinuesTheSignedChain)
{
    const PrgCase &c = GetParam();
    Page page;
    page.openStart();
    page.commit(kStartSigned);
    postSignedForm(page, c.form, c.startReportedAfterOffer);
    EXPECT_EQ(page.record.redirectOffered(c.target, true), PageProvenance::Redirect::Server);
    EXPECT_TRUE(page.record.chainMayBeSigned());
    // The window loads the answer's address signed, as the application's own load.
    page.record.started(c.target);
    ASSERT_TRUE(page.record.mainFrameOffered(c.target, Offer::AppLoad));
    EXPECT_TRUE(page.leave(c.target, kNone).mayBeSigned);
    page.commit(c.target);
    // Reloading the page it ended on is signed again.
    EXPECT_TRUE(reloadBy(true, c.target)(page));
    EXPECT_TRUE(page.leave(c.target, kNone).mayBeSigned);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PostRedirectGet,
    testing::Values(PrgCase{"back to the same address", kPostP1, kPostP1, true},
                    PrgCase{"back to the same address, start reported first", kPostP1, kPostP1, false},
                    PrgCase{"back to the same address with a fragment", kPostP1,
                            QUrl(QStringLiteral("https://app.svc.example/index.php?id=p1#saved")), true},
                    PrgCase{"back to the same address without a query", kPostNoQuery, kPostNoQuery, true},
                    PrgCase{"back to the same address without a query, start reported first", kPostNoQuery,
                            kPostNoQuery, false},
                    PrgCase{"to the address without its query", kPostP1, kPostNoQuery, true},
                    PrgCase{"to another address", kPostP1,
                            QUrl(QStringLiteral("https://app.svc.example/index.php?id=p1&done=1")), true},
                    PrgCase{"to another address, start reported first", kPostP1,
                            QUrl(QStringLiteral("https://app.svc.example/index.php?id=p1&done=1")), false}),
    RowName());

// The report of a new load that comes after the chain's own offer is a script's
// navigation, even to the chain's first address: whoever asked must be named.
TEST(PageProvenance, AScriptsLoadOfTheFormsAddressMidChainIsItsOwn)
{
    Page page;
    page.openStart();
    postSignedForm(page, kPostP1);
    page.record.started(kPostP1);
    EXPECT_EQ(page.record.redirectOffered(kPostP1, true), PageProvenance::Redirect::Client);
    const RequestVerdict verdict = page.leave(kPostP1, kNone);
    EXPECT_FALSE(verdict.mayBeSigned);
    EXPECT_TRUE(verdict.refuseMove);
}

// Qt 6.4 reports a page's move offered like a redirect (a frame's
// location.replace() while the window's own navigation is under way) as started
// only after the offer: what was taken for the server's redirect then belongs to
// nobody known, and the signed load that would replace it is refused.
TEST(PageProvenance, ARedirectReportedAsANewLoadWasAPagesMove)
{
    Page page;
    page.openStart();
    page.record.mainFrameOffered(kStartSigned, Offer::AppLoad);
    page.record.started(kStartSigned);
    page.leave(kStartSigned, kNone);
    ASSERT_EQ(page.record.redirectOffered(kPay, true), PageProvenance::Redirect::Server);
    EXPECT_TRUE(page.record.chainMayBeSigned());
    page.record.started(kPay);
    EXPECT_TRUE(page.record.takeMisreadRedirect(kPay));
    EXPECT_FALSE(page.record.takeMisreadRedirect(kPay)) << "once";
    EXPECT_FALSE(page.record.chainMayBeSigned());
    const RequestVerdict verdict = page.leave(kPay, kNone);
    EXPECT_FALSE(verdict.mayBeSigned);
    EXPECT_TRUE(verdict.refuseMove);
    EXPECT_FALSE(page.record.takeServerRedirect(kPay)) << "no longer the server's";

    // A server's redirect is never reported started: it stays the chain's.
    Page served;
    served.openStart();
    postSignedForm(served, kPostP1);
    ASSERT_EQ(served.record.redirectOffered(kPay, true), PageProvenance::Redirect::Server);
    EXPECT_FALSE(served.record.takeMisreadRedirect(kPay));
}

// A form answered with its page: the entry is the service's, signed again on reload.
TEST(PageProvenance, AFormAnsweredWithAPageIsTheServicesEntry)
{
    Page page;
    page.openStart();
    postSignedForm(page, kPostP1);
    const QUrl signedForm(QStringLiteral("https://app.svc.example/index.php?id=p1&token=t&timestamp=2"));
    page.commit(signedForm);
    EXPECT_TRUE(reloadBy(true, signedForm)(page));
    EXPECT_TRUE(page.leave(signedForm, kNone).mayBeSigned);
}

// A window the engine opened on the opener's click moves once on that click,
// from whichever part of the opener asked; it is signed by the usual rules.
TEST(PageProvenance, AWindowOpenedOnAClickTakesOnlyItsFirstMoveFromIt)
{
    Page window;
    window.record.openedOnAClick();
    window.record.mainFrameOffered(kPay, Offer::PageStarted);
    const RequestVerdict first = window.leave(kPay, kOther);
    EXPECT_FALSE(first.refuseMove);
    EXPECT_FALSE(first.mayBeSigned);
    window.commit(kPay);
    const QUrl again(QStringLiteral("https://app.svc.example/again"));
    window.record.mainFrameOffered(again, Offer::PageStarted);
    EXPECT_TRUE(window.leave(again, kOther).refuseMove) << "the click is spent";

    Page fromService;
    fromService.record.openedOnAClick();
    fromService.record.mainFrameOffered(kPay, Offer::PageStarted);
    const RequestVerdict signedMove = fromService.leave(kPay, kService);
    EXPECT_FALSE(signedMove.refuseMove);
    EXPECT_TRUE(signedMove.mayBeSigned);

    Page unopened;
    unopened.record.mainFrameOffered(kPay, Offer::PageStarted);
    EXPECT_TRUE(unopened.leave(kPay, kOther).refuseMove) << "without the opener's click";
}

struct ClickCase {
    const char *name;
    PagePart clicked;  // where the user's click landed
    QUrl initiator;    // who asked for the launch or download
    bool mainFrame;
    bool granted;
};

void PrintTo(const ClickCase &c, std::ostream *os)
{
    *os << c.name;
}

class WhoseClickPays : public testing::TestWithParam<ClickCase> {};

TEST_P(WhoseClickPays, ALaunchNeedsAClickOfThePartThatAsked)
{
    const ClickCase &c = GetParam();
    Page page;
    page.openStart();
    const QUrl away(QStringLiteral("https://elsewhere.example/phish-7"));
    page.record.activation().userActed(c.clicked);
    page.record.launchOffered(away);
    const RequestVerdict verdict = page.leave(away, c.initiator, c.mainFrame);
    EXPECT_EQ(verdict.launch, c.granted);
    EXPECT_EQ(verdict.launchRefused, !c.granted);
    // One click, one launch.
    page.record.launchOffered(away);
    EXPECT_TRUE(page.leave(away, c.initiator, c.mainFrame).launchRefused);
}

TEST_P(WhoseClickPays, ADownloadNeedsAClickOfThePartThatAsked)
{
    const ClickCase &c = GetParam();
    Page page;
    page.openStart();
    const QUrl file(QStringLiteral("https://files.example/report.pdf"));
    page.leave(file, c.initiator, c.mainFrame);
    page.record.activation().userActed(c.clicked);
    const std::optional<PagePart> asker = page.record.downloadRequester(file);
    ASSERT_TRUE(asker.has_value());
    EXPECT_EQ(page.record.activation().spendFor(*asker), c.granted);
    EXPECT_FALSE(page.record.activation().spendFor(*asker)) << "one click, one download";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WhoseClickPays,
    testing::Values(ClickCase{"ServiceLinkClickedOnThePage", PagePart::page(), kService, true, true},
                    ClickCase{"ServiceLinkClickedInAFrame", PagePart::frame(originText(kOther)), kService, true, false},
                    ClickCase{"FrameNavigatingItselfAfterAClickOnThePage", PagePart::page(), kOther, false, false},
                    ClickCase{"FrameNavigatingItselfAfterAClickInIt", PagePart::frame(originText(kOther)), kOther, false,
                              true},
                    ClickCase{"FrameAfterAClickInAnotherFrame", PagePart::frame(QStringLiteral("https://video.example")),
                              kOther, false, false},
                    ClickCase{"OpaqueFrameAfterAClickOnThePage", PagePart::page(), kNone, false, false},
                    ClickCase{"OpaqueFrameAfterAClickInAnOpaqueFrame", PagePart::frame(QString()), kNone, false, true}),
    [](const testing::TestParamInfo<ClickCase> &info) { return std::string(info.param.name); });

TEST(PageProvenance, ADownloadNobodyIsKnownToHaveAskedForIsNobodys)
{
    Page page;
    page.openStart();
    const QUrl file(QStringLiteral("https://files.example/report.pdf"));
    EXPECT_FALSE(page.record.downloadRequester(file));
    page.leave(file, kOther, false);
    // A frame asking for many more addresses pushes the request out: then it is nobody's, not anybody's.
    for (int i = 0; i < PageProvenance::kRememberedRequests; ++i)
        page.leave(QUrl(QStringLiteral("https://evil.example/%1").arg(i)), kOther, false);
    EXPECT_FALSE(page.record.downloadRequester(file));
}

} // namespace
