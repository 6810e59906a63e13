#include "app/help_and_about.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTextBrowser>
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

QString AvVersion(const char* name, unsigned version) {
  return QString("%1 %2.%3.%4")
      .arg(name)
      .arg(AV_VERSION_MAJOR(version))
      .arg(AV_VERSION_MINOR(version))
      .arg(AV_VERSION_MICRO(version));
}

}  // namespace

bool BrowserConfigured() {
  if (!qEnvironmentVariableIsEmpty("BROWSER")) return true;
  QProcess query;
  query.start("xdg-mime", {"query", "default", "text/html"});
  if (!query.waitForFinished(3000)) {
    query.kill();
    query.waitForFinished(1000);
    return false;
  }
  return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
         !query.readAllStandardOutput().trimmed().isEmpty();
}

void ShowHelp(QWidget* parent, Workspace* workspace) {
  const QString page = QString::fromStdString(HelpPagePath());
  if (!QFileInfo(page).isFile()) {
    QMessageBox::warning(parent, QObject::tr("Error Message"),
                         QObject::tr("The help page '%1' is missing.").arg(page));
    return;
  }
  if (workspace && BrowserConfigured() && workspace->OpenPath(page.toStdString())) return;
  // One help window beside the parent, brought forward when open already.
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

QStringList LibraryVersions() {
  SDL_version sdl{};
  SDL_GetVersion(&sdl);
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
  text += QObject::tr("<p>The FFmpeg libraries on this system are under the %1.</p>")
              .arg(QString(avcodec_license()).toHtmlEscaped());
  return text;
}

void ShowAbout(QWidget* parent) {
  QMessageBox::about(parent, QObject::tr("About Vantello"), AboutText());
}
