/*
 * Builds the screen for a failed session key: a heading, advice, the reason and two buttons,
 * centred on white. The constructor does the work: the kind of problem selects the advice, while
 * restartMayHelp() selects the button that Enter presses. These two choices are made apart, so for
 * a new kind of problem the advice and the restartMayHelp() answer have to agree. Clicks leave
 * only as restartRequested and quitRequested, and the owner decides what follows.
 */
#include "window/key_failure_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumivane {
namespace {

// Returns a label without a parent; the layout it is put in hands it to a widget later. The scale
// is relative to the label's default font: 12 points at 1.4 give 16.8.
QLabel *paragraph(const QString &text, qreal scale, QColor colour)
{
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Reasons and host names are not fixed texts; as plain text, a < in them shows as itself
    // instead of starting markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// What to do depends on who failed: the network (check it), the service
// (it answered: nothing to check here) or the installation.
QString adviceFor(const KeyPartProblem &problem, const QString &where, const QString &appName)
{
    using Kind = KeyPartProblem::Kind;
    // There is no default label, so a compiler that warns about unhandled enum values can name a
    // kind added later; at run time it would get the network advice at the end.
    switch (problem.kind) {
    case Kind::Refused:
        // One arg() call with both values fills the places in a single pass, so a %2 inside the
        // host name is not filled in turn.
        return QObject::tr("%1 answered but did not accept this installation, so no page of the service can be "
                           "opened. Restarting will not help until that is put right: ask whoever runs the service "
                           "or installed %2.")
            .arg(where, appName);
    case Kind::ServiceFault:
        return QObject::tr("%1 answered but could not hand out a session key, so no page of the service can be "
                           "opened. The fault is on the service's side, not this computer's: press Restart in a "
                           "while, and if it keeps happening, ask whoever runs the service.")
            .arg(where);
    case Kind::NotKeyPart:
        // The third place takes the address that was asked or, when that is empty, words that name
        // the host instead.
        return QObject::tr("%1 answered, but not with a key part, so no page of the service can be opened. The "
                           "address this installation asks at is probably wrong, and restarting will not help: ask "
                           "whoever installed %2 to check the key-part address (LOGOUT_ENDPOINT in its "
                           "configuration), %3.")
            .arg(where, appName, problem.address.isEmpty() ? QObject::tr("which names %1").arg(where) : problem.address);
    // The host is not named here, as the address belongs to the configuration that could not be
    // opened.
    case Kind::Unopened:
        return QObject::tr("This installation's configuration could not be opened with its pass phrase, so %1 does "
                           "not know where to get a session key. Restarting will not help: ask whoever installed %1 "
                           "to check the pass phrase (configPassphrase in its deployment settings).")
            .arg(appName);
    case Kind::BadAddress:
        return QObject::tr("Without it no page of the service can be opened, and this installation does not say "
                           "where to get it. Ask whoever installed %1 to check its configuration.")
            .arg(appName);
    case Kind::Untrusted:
        // An expired or misnamed certificate is not the network's doing: no "try another network".
        return QObject::tr("Without it no page of the service can be opened, and the certificate problem above "
                           "cannot be skipped: ask your administrator or whoever runs the service to put it "
                           "right, then press Restart.");
    case Kind::NoAnswer:
    case Kind::None:
        break;
    }
    return QObject::tr("Without it no page of the service can be opened. Check that this computer is "
                       "connected to the network and can reach %1, then press Restart. If it keeps "
                       "happening, the service may be down: try again later or ask whoever runs it.")
        .arg(where);
}

} // namespace

KeyFailureView::KeyFailureView(const QString &appName, const QString &keyHost, const QString &detail,
                               const KeyPartProblem &problem, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("keyFailure"));
    // A child widget does not fill its own background unless told to, and the white set below
    // would not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    const QString where = keyHost.isEmpty() ? tr("the service") : keyHost;
    auto *heading = paragraph(tr("%1 could not start a secure session with %2.").arg(appName, where), 1.4,
                              QColor(0xb0, 0x00, 0x20));
    heading->setObjectName(QStringLiteral("keyFailureHeading"));
    auto *advice = paragraph(adviceFor(problem, where, appName), 1.0, QColor(0x20, 0x20, 0x20));
    advice->setObjectName(QStringLiteral("keyFailureAdvice"));
    const QString why = problem.reason.isEmpty() ? detail : problem.reason;
    auto *reason = paragraph(tr("Reason: %1").arg(why), 0.85, QColor(0x60, 0x60, 0x60));
    reason->setObjectName(QStringLiteral("keyFailureReason"));

    // Enter presses what can help: Restart when the network or the service
    // may come back, Quit when the installation itself is wrong.
    const bool restartMayHelp = problem.restartMayHelp();
    m_restart = new QPushButton(tr("&Restart"));
    m_restart->setDefault(restartMayHelp);
    // autoDefault lets Enter click whichever button has the focus, so both answer it after a Tab,
    // not just the default one.
    m_restart->setAutoDefault(true);
    m_quit = new QPushButton(tr("&Quit"));
    m_quit->setDefault(!restartMayHelp);
    m_quit->setAutoDefault(true);
    connect(m_restart, &QPushButton::clicked, this, &KeyFailureView::restartRequested);
    connect(m_quit, &QPushButton::clicked, this, &KeyFailureView::quitRequested);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_restart);
    buttons->addWidget(m_quit);
    buttons->addStretch();

    // The labels and buttons have no parent yet: setLayout() gives them to box, and adding row to
    // outer gives box to this view, which then deletes them all.
    auto *column = new QVBoxLayout;
    column->setSpacing(16);
    column->addWidget(heading);
    column->addWidget(advice);
    column->addWidget(reason);
    column->addLayout(buttons);
    auto *box = new QWidget;
    box->setMaximumWidth(560);
    box->setLayout(column);
    // Centred, yet as wide as the wrapped text can use.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // Of 22 parts the box gets 20 until it reaches its maximum: about 400 of 440 pixels, but of
    // 1100 only 560, with about 270 left on each side.
    row->addWidget(box, 20);
    row->addStretch(1);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch();
    outer->addLayout(row);
    outer->addStretch();
    // Focus given to the view lands on this button, so Enter presses it without a click or a Tab
    // first.
    setFocusProxy(restartMayHelp ? m_restart : m_quit);
}

} // namespace lumivane
