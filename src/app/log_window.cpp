#include "app/log_window.h"

#include <QAction>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextOption>
#include <QVBoxLayout>

LogWindow::LogWindow(const QString& path, const QString& source_name, QWidget* parent)
    : QWidget(parent, Qt::Window), path_(path) {
  setObjectName("logWindow");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(tr("%1 \u2013 Log").arg(source_name));

  text_ = new QPlainTextEdit(this);
  text_->setObjectName("logText");
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Long lines (the command line above all) wrap, anywhere when a word
  // is longer than the window: the whole of every line can be read.
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

  auto* reload = new QPushButton(tr("Reload"), this);
  reload->setObjectName("logReload");
  reload->setShortcut(QKeySequence::Refresh);
  auto* close_button = new QPushButton(tr("Close"), this);
  connect(reload, &QPushButton::clicked, this, &LogWindow::Reload);
  connect(close_button, &QPushButton::clicked, this, &QWidget::close);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(reload);
  buttons->addWidget(close_button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_, 1);
  layout->addLayout(buttons);
  resize(760, 480);
  Reload();
}

void LogWindow::Reload() {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) {
    text_->setPlainText(tr("The log file '%1' cannot be read.").arg(path_));
    return;
  }
  QString shown;
  const qint64 size = file.size();
  if (size > kMostShown) {
    // The end tells why a job failed: the start of a long log is left out,
    // from a whole line on.
    file.seek(size - kMostShown);
    QByteArray tail = file.read(kMostShown);
    const qsizetype line = tail.indexOf('\n');
    if (line >= 0) tail.remove(0, line + 1);
    shown = tr("[the first %1 bytes are not shown]").arg(size - tail.size()) + "\n" +
            QString::fromUtf8(tail);
  } else {
    shown = QString::fromUtf8(file.readAll());
  }
  text_->setPlainText(shown);
  text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

void LogWindow::Present() {
  show();
  raise();
  activateWindow();
}
