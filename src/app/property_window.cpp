/*
 * Lays the dialog out as two forms: fixed rows made once in the constructor, and track rows
 * rebuilt for each file. ShowMediaInfomation fills both, and Present then sizes, centres and shows
 * the window, so it belongs after the filling. The functions that return texts read them back from
 * the labels; no separate copy is kept.
 */
#include "app/property_window.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

PropertyWindow::PropertyWindow(QWidget* owner) : QDialog(owner) {
  setObjectName("propertyWindow");
  setWindowTitle(tr("Media Properties"));
  setModal(false);
  // A tool window of the converter: it stays above it.
  setWindowFlag(Qt::Tool, true);
  form_ = new QFormLayout;
  QFormLayout* form = form_;
  const char* labels[8] = {"Video codec:", "Frame rate:", "Resolution:",  "Aspect ratio:",
                           "Audio codec:", "Channels:",   "Sample rate:", "Audio bit rate:"};
  // Index i means the same row in labels, fields_ and the texts array of ShowMediaInfomation, so a
  // change of order must be made in all of them. Rows 0 to 3 are video and 4 to 7 audio.
  for (int i = 0; i < 8; ++i) {
    fields_[i] = new QLabel(this);
    // Without this, QLabel would guess the format, and text that looks like markup would be
    // rendered instead of shown as it is.
    fields_[i]->setTextFormat(Qt::PlainText);
    fields_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fields_[i]->setMinimumWidth(160);
    form->addRow(tr(labels[i]), fields_[i]);
  }
  tracks_ = new QFormLayout;
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::hide);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(tracks_);
  layout->addWidget(buttons);
}

void PropertyWindow::ShowMediaInfomation(const PropertyTexts& t) {
  const std::string* texts[8] = {&t.video_codec, &t.frame_rate, &t.resolution,  &t.aspect_ratio,
                                 &t.audio_codec, &t.channels,   &t.sample_rate, &t.audio_bit_rate};
  for (int i = 0; i < 8; ++i) {
    fields_[i]->setText(QString::fromStdString(*texts[i]));
    // A file without video shows no video texts (they would read 0), and
    // one without audio no audio texts.
    form_->setRowVisible(i, i < 4 ? t.has_video : t.has_audio);
  }
  while (tracks_->rowCount() > 0) tracks_->removeRow(0);
  // removeRow has deleted the old labels along with their rows, so no pointer to a track label may
  // be kept across files.
  for (const auto& [label, text] : t.tracks) {
    auto* field = new QLabel(QString::fromStdString(text), this);
    field->setObjectName("trackText");
    field->setTextFormat(Qt::PlainText);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tracks_->addRow(QString::fromStdString(label) + ":", field);
  }
}

void PropertyWindow::Present() {
  // Must come before the centring, which uses width() and height(). With an owner at x 100, 800
  // wide, and a dialog 300 wide, x becomes 100 + 500 / 2 = 350.
  adjustSize();
  if (QWidget* owner = parentWidget()) {
    const QRect o = owner->frameGeometry();
    move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
  }
  show();
  // show() does nothing to a window already visible, so these two calls bring it forward.
  raise();
  activateWindow();
}

QStringList PropertyWindow::TrackTexts() const {
  QStringList texts;
  for (int row = 0; row < tracks_->rowCount(); ++row) {
    const auto* label =
        qobject_cast<const QLabel*>(tracks_->itemAt(row, QFormLayout::LabelRole)->widget());
    const auto* field =
        qobject_cast<const QLabel*>(tracks_->itemAt(row, QFormLayout::FieldRole)->widget());
    if (label && field) texts << label->text() + " " + field->text();
  }
  return texts;
}

// Includes the texts of hidden rows; ShownLabels skips those.
QStringList PropertyWindow::Texts() const {
  QStringList texts;
  for (const QLabel* f : fields_) texts << f->text();
  return texts;
}

QStringList PropertyWindow::ShownLabels() const {
  QStringList labels;
  for (int row = 0; row < 8; ++row) {
    if (!form_->isRowVisible(row)) continue;
    const auto* label =
        qobject_cast<const QLabel*>(form_->itemAt(row, QFormLayout::LabelRole)->widget());
    if (label) labels << label->text();
  }
  return labels;
}
