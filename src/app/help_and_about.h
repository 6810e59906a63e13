// The Help menu's two windows: the help page shipped with the program, and
// the About box with the versions of the program and of its libraries.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;
class Workspace;

// Opens the help page (HelpPagePath()): in the browser when the desktop
// names one ($BROWSER, or a default application for HTML pages, asked of
// xdg-mime without waiting for it) and it opens, otherwise in a window of
// its own beside `parent` (object name "helpWindow"). Without `workspace`,
// in the window at once. A missing page is said in an alert.
void ShowHelp(QWidget* parent, Workspace* workspace);

// "Qt 6.4.2", "libavcodec 59.37.100", ... "SDL 2.26.5", "libass 0.17.1":
// the versions of the libraries as loaded.
QStringList LibraryVersions();

// The About box's text (rich text): the program and its version, the
// libraries' versions and the licence.
QString AboutText();
void ShowAbout(QWidget* parent);
