// A job's log in a window of its own: the text the conversion wrote, read
// only, in a fixed-width font, to select and copy from; read again with
// Reload as the job goes on.
#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;

class LogWindow : public QWidget {
  Q_OBJECT
 public:
  // At most this many bytes are shown: the end of a longer file.
  static constexpr qint64 kMostShown = 1 << 20;

  // The log at `path` of the job converting `source_name` (a file name,
  // which titles the window). Deletes itself when closed.
  LogWindow(const QString& path, const QString& source_name, QWidget* parent = nullptr);

  const QString& path() const { return path_; }
  QPlainTextEdit& text() { return *text_; }
  // Reads the file again and shows its end.
  void Reload();
  // Shows the window in front of the others.
  void Present();

 private:
  QString path_;
  QPlainTextEdit* text_ = nullptr;
};
