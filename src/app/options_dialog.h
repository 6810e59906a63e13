// The options dialog: the conversion settings of one job (codecs, bit
// rates, frame rate, size, aspect, crop and pad bands, sample rate,
// channels, volume), with the transcoder command line the job will run
// below the controls. Its controls are bound to user-defaults keys; the
// logic (OptionsForm) moves the job's record into the keys and back.
#pragma once

#include <QDialog>
#include <map>
#include <memory>
#include <string>

#include "converter_ui/convert_controller.h"
#include "converter_ui/options_form.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class OptionsDialog : public QDialog {
  Q_OBJECT
 public:
  // What the modal run ends with.
  static constexpr int kOK = 100;
  static constexpr int kCancel = 101;

  // Edits `task`'s record (null: nothing selected; the controls show what
  // the keys hold and OK only ends the dialog).
  OptionsDialog(ConvertController& controller, UserDefaults& defaults,
                const std::string& profile_folder, std::shared_ptr<EncodingTask> task,
                QWidget* parent);

  // Centres the dialog on its parent and runs it modally: kOK or kCancel.
  int Run();

  // OK: the keys and combos go into the job's record, which the job's next
  // conversion uses (a conversion running now keeps its own copy).
  void OK();
  void Cancel();
  void reject() override { Cancel(); }

  // The colour well was given `colour`.
  void takeColorFrom(const QColor& colour);

  // For the tests and the keyboard: the text field with `tag`, the combos,
  // the command line shown.
  QLineEdit* Field(int tag) const;
  QCheckBox* Check(const char* key) const;
  QComboBox* Choice(const char* key) const;
  QComboBox* videoCodecBox() const { return video_codec_; }
  QComboBox* audioCodecBox() const { return audio_codec_; }
  QComboBox* channelBox() const { return channels_; }
  QPushButton* colourButton() const { return colour_button_; }
  QString padColorText() const;
  QString commandText() const;
  // The record the dialog would save now.
  ConversionOption Preview() const;

 private:
  QLineEdit* AddField(int tag, const QString& placeholder);
  QCheckBox* AddCheck(const char* key, const QString& text);
  QComboBox* AddChoice(const char* key, const std::vector<std::string>& items);
  void ShowKeys();
  // Controls that only matter when another is on are enabled with it.
  void UpdateEnabling();
  void UpdateCommand();
  void ChooseColour();
  OptionsCombos Combos() const;

  ConvertController& controller_;
  UserDefaults& defaults_;
  std::shared_ptr<EncodingTask> task_;
  ConversionOption record_{};  // the job's record as loaded
  OptionsForm form_;
  OptionsCombos combos_;  // the lists; the selection is read from the boxes
  std::map<int, QLineEdit*> fields_;
  std::map<std::string, QCheckBox*> checks_;
  std::map<std::string, QComboBox*> choices_;
  QComboBox* video_codec_ = nullptr;
  QComboBox* audio_codec_ = nullptr;
  QComboBox* channels_ = nullptr;
  QPushButton* colour_button_ = nullptr;
  QLabel* colour_text_ = nullptr;
  QPlainTextEdit* command_ = nullptr;
  QWidget* video_group_ = nullptr;
  QWidget* audio_group_ = nullptr;
  bool loading_ = true;
};
