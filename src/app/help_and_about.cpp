/*
 * Shows the help page and the About box, and gathers the version strings of the loaded libraries.
 * ShowHelp either hands the page to the workspace or falls back on a dialog that is kept and
 * reused. That choice may fall later, from the event loop, once a helper process has answered,
 * failed or been killed; one shared lambda then decides and frees the process.
 */
#include "app/help_and_about.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "converter_ui/convert_controller.h"
#include "toolkit/toolkit.h"

extern "C" {
#include <ass/ass.h>
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <SDL.h>

namespace {

// FFmpeg packs major, minor and micro into one integer, the last two in a byte each: 0x3B2564
// becomes 59.37.100.
QString AvVersion(const char* name, unsigned version) {
  return QString("%1 %2.%3.%4")
      .arg(name)
      .arg(AV_VERSION_MAJOR(version))
      .arg(AV_VERSION_MINOR(version))
      .arg(AV_VERSION_MICRO(version));
}

}  // namespace

namespace {

// One help window beside the parent, brought forward when open already.
void ShowHelpWindow(QWidget* parent, const QString& page) {
  // The dialog is found again by its object name, so this name and the one set below must stay the
  // same, or each call would add another window.
  auto* window = parent ? parent->findChild<QDialog*>("helpWindow") : nullptr;
  if (!window) {
    window = new QDialog(parent);
    window->setObjectName("helpWindow");
    window->setWindowTitle(QObject::tr("Vantello Help"));
    window->setModal(false);
    auto* browser = new QTextBrowser(window);
    browser->setObjectName("helpBrowser");
    browser->setOpenExternalLinks(true);
    browser->setSource(QUrl::fromLocalFile(page));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, window);
    // Hiding keeps the dialog as the parent's child, for the next call to find.
    QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::hide);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(browser);
    layout->addWidget(buttons);
    window->resize(640, 560);
  }
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

void ShowHelp(QWidget* parent, Workspace* workspace) {
  const QString page = QString::fromStdString(HelpPagePath());
  if (!QFileInfo(page).isFile()) {
    QMessageBox::warning(parent, QObject::tr("Error Message"),
                         QObject::tr("The help page '%1' is missing.").arg(page));
    return;
  }
  if (!workspace) {
    ShowHelpWindow(parent, page);
    return;
  }
  if (!qEnvironmentVariableIsEmpty("BROWSER")) {
    if (!workspace->OpenPath(page.toStdString())) ShowHelpWindow(parent, page);
    return;
  }
  // Whether the desktop has a browser for web pages, asked without waiting:
  // the page opens there, or in a window of our own when none answers.
  QPointer<QWidget> owner(parent);
  // A null QPointer can mean a parent since destroyed or none from the start; only the first drops
  // the answer, and this flag tells them apart.
  const bool owned = parent != nullptr;
  // Without a parent the process outlives a closed window. The answer frees it with deleteLater,
  // as it runs inside the process's own signal.
  auto* query = new QProcess;
  const auto answer = [query, owner, owned, page, workspace](bool browser) {
    query->deleteLater();
    if (owned && !owner) return;  // the window went meanwhile
    if (browser && workspace->OpenPath(page.toStdString())) return;
    ShowHelpWindow(owner, page);
  };
  QObject::connect(query, &QProcess::finished, query, [query, answer](int code) {
    answer(code == 0 && query->exitStatus() == QProcess::NormalExit &&
           !query->readAllStandardOutput().trimmed().isEmpty());
  });
  // A process that never started emits no finished signal, so it is answered here. Other errors,
  // such as the crash that the kill below causes, are followed by finished; answering them here
  // too would run the answer twice.
  QObject::connect(query, &QProcess::errorOccurred, query, [answer](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) answer(false);
  });
  query->start("xdg-mime", {"query", "default", "text/html"});
  // A query that hangs ends as one without an answer.
  QTimer::singleShot(3000, query, [query] { query->kill(); });
}

QStringList LibraryVersions() {
  SDL_version sdl{};
  SDL_GetVersion(&sdl);
  // The shifts below cut 0x01701000 into 0, 0x17 and 0x01; printed in base 16 the middle part
  // reads 17, where decimal would give 23.
  const int ass = ass_library_version();
  return {
      QString("Qt %1").arg(qVersion()),
      AvVersion("libavcodec", avcodec_version()),
      AvVersion("libavformat", avformat_version()),
      AvVersion("libavfilter", avfilter_version()),
      AvVersion("libavutil", avutil_version()),
      AvVersion("libswscale", swscale_version()),
      AvVersion("libswresample", swresample_version()),
      QString("SDL %1.%2.%3").arg(sdl.major).arg(sdl.minor).arg(sdl.patch),
      // libass writes its version in hexadecimal digits: 0x01701000 is 0.17.1.
      QString("libass %1.%2.%3")
          .arg((ass >> 28) & 0xf, 0, 16)
          .arg((ass >> 20) & 0xff, 0, 16)
          .arg((ass >> 12) & 0xff, 0, 16),
  };
}

QString AboutText() {
  QString text = QString("<h3>Vantello %1</h3>").arg(kVantelloVersion);
  text += QObject::tr("<p>A video converter and media player.</p>");
  text += QObject::tr("<p>Libraries:<br>%1</p>").arg(LibraryVersions().join("<br>"));
  text += QObject::tr(
      "<p>Vantello is free software; you can redistribute it and/or modify it under the terms "
      "of the GNU Lesser General Public License as published by the Free Software Foundation; "
      "either version 2.1 of the License, or (at your option) any later version.</p>");
  // The licence name is plain text going into rich text, hence the escaping.
  text += QObject::tr("<p>The FFmpeg libraries on this system are under the %1.</p>")
              .arg(QString(avcodec_license()).toHtmlEscaped());
  return text;
}

void ShowAbout(QWidget* parent) {
  QMessageBox::about(parent, QObject::tr("About Vantello"), AboutText());
}
