// fallback_window.cpp: a label and one button per action, each button driven by the shared action.
#include "menubar/fallback_window.h"

#include "menubar/launcher_actions.h"
#include "menubar/status_icon.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace trovefold::menubar {

FallbackWindow::FallbackWindow(LauncherActions const& actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(actions)
    , m_notice(new QLabel)
{
    setWindowTitle(QStringLiteral("Trovefold Pro"));
    setWindowIcon(QIcon(QPixmap::fromImage(applicationIconImage(64))));
    auto* text = new QLabel(QString::fromLatin1(NoTrayText));
    text->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    for (QAction* action : { actions.openAction(), actions.startAction(), actions.stopAction(),
             actions.startAtLoginAction(), actions.exitAction() }) {
        if (action == nullptr)
            continue;
        auto* button = new QToolButton;
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        buttons->addWidget(button);
        addAction(action); // makes Ctrl+Q work while the window has the focus
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(buttons);
    m_notice->setWordWrap(true);
    m_notice->hide();
    layout->addWidget(m_notice);
}

void FallbackWindow::showNotice(QString const& title, QString const& text)
{
    m_notice->setText(QStringLiteral("<b>%1</b><br>%2").arg(title.toHtmlEscaped(), text.toHtmlEscaped()));
    m_notice->show();
    show();
    raise();
    activateWindow();
}

void FallbackWindow::closeEvent(QCloseEvent* event)
{
    // Without a tray, a closed window would leave the server running with nothing to stop it from.
    event->ignore();
    m_actions.exitAction()->trigger();
}

} // namespace trovefold::menubar
