/*
 * Builds the modal dialog that edits the conversion settings of one task, and shows the resulting
 * command and a summary while the user works. The task's record is copied into keys in the user
 * defaults, the controls show those keys, and a change in a control is written back to its key, or
 * read straight from the widget for codecs, channels and quality. UpdateCommand then has Preview
 * build a fresh record, from which the arguments, the command text and the summary follow. With
 * constant quality a short trial encode in a separate process measures the size to expect. While
 * loading_ is set the control handlers do nothing, so filling the widgets cannot write to the
 * keys. The task itself changes only in OK.
 */
#include "app/options_dialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <thread>

#include "converter_ui/command_line.h"
#include "converter_ui/options_summary.h"
#include "profiles/conversion.h"
#include "transcoder/encoder_catalog.h"

namespace key = options_key;

namespace {

QStringList Items(const std::vector<std::string>& items) {
  QStringList list;
  for (const std::string& item : items) list << QString::fromStdString(item);
  return list;
}

// The position in this list is the number AddChoice stores under the key, so a new entry belongs
// at the end: "16:9" is stored as 2, and moving it would change what saved settings mean.
const std::vector<std::string>& AspectChoices() {
  static const std::vector<std::string> choices = {"Same as source", "4:3", "16:9"};
  return choices;
}

// In the order of the record's values (kDeinterlaceAuto, On, Off).
const std::vector<std::string>& DeinterlaceChoices() {
  static const std::vector<std::string> choices = {"Automatic", "On", "Off"};
  return choices;
}

// The position is the stored value here too. The size list's handler selects entry 1, "At most
// this size", by its number when a size with a common name is picked, so that entry has to stay
// second.
const std::vector<std::string>& SizeFitChoices() {
  static const std::vector<std::string> choices = {
      "Exactly this size", "At most this size, keeping the shape",
      "This frame, the picture kept in shape with bands"};
  return choices;
}

// A label that shows as much of a long text as fits, with the whole text
// in its tooltip; it never asks for more width than it is given.
class ElidedLabel : public QLabel {
 public:
  // The Ignored width policy and the minimum of 1 pixel let the layout squeeze the label below its
  // text; with a normal label a long file name would set the least width of the whole dialog.
  ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    setTextFormat(Qt::PlainText);
    setToolTip(text);
    setText(text);
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  // Measures the full text rather than the shortened one on show, so the hint does not shrink once
  // the text has been elided. It stops at 500 pixels: a text 1200 pixels wide still asks for 500.
  QSize sizeHint() const override {
    return {std::min(fontMetrics().horizontalAdvance(full_) + 4, 500), QLabel::sizeHint().height()};
  }

 protected:
  // Elides from full_ each time, not from the current text, so letters cut in a narrow window come
  // back when it is widened.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, event->size().width()));
  }

 private:
  QString full_;
};

// Bit rates and the volume are whole numbers.
constexpr int kWholeNumberTags[] = {4200, 4300, 5200, 5300};

// The colour is packed as 0xRRGGBB: 0xFF8000 splits into 255, 128 and 0 and gives "#ff8000".
QString ColourName(int32_t c) {
  return QColor((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff).name();
}

}  // namespace

// The order of the steps matters: codec lists first, then the widgets, then the keys filled from
// the record, then the widgets set from the keys. Only after that is loading_ cleared and
// UpdateCommand run for the first time.
OptionsDialog::OptionsDialog(ConvertController& controller, UserDefaults& defaults,
                             const std::string& profile_folder, std::shared_ptr<EncodingTask> task,
                             QWidget* parent)
    : QDialog(parent),
      controller_(controller),
      defaults_(defaults),
      task_(std::move(task)),
      form_(defaults) {
  setObjectName("optionsDialog");
  setWindowTitle(tr("Options"));
  setModal(true);
  // This copy is what the dialog works from. Preview starts from it each time and nothing here
  // alters it afterwards, so edits do not pile up on one another.
  if (task_) record_ = task_->OptionSnapshot();
  // Trying every encoder takes a moment the first time (about half a
  // second): until then the lists hold the job's own codecs.
  if (encoders::Probed()) {
    combos_.video_codecs = VideoCodecChoices(record_, profile_folder);
    combos_.audio_codecs = AudioCodecChoices(record_, profile_folder);
    codecs_loaded_ = true;
  } else {
    combos_.video_codecs = {"auto"};
    combos_.audio_codecs = {"auto"};
    for (auto* list : {&combos_.video_codecs, &combos_.audio_codecs}) {
      const std::string own(list == &combos_.video_codecs ? FieldText(record_.cVideoCodec)
                                                          : FieldText(record_.cAudioCodec));
      if (!own.empty() && own != "auto") list->push_back(own);
    }
    // The thread captures nothing of the dialog, so it may go on after the dialog is closed. The
    // result is picked up by a timer in the GUI thread, because widgets may only be touched there;
    // the timer is a child of the dialog and ends with it.
    std::thread([] {
      try {
        encoders::Probe();
      } catch (...) {
        // An encoder that throws is one the lists leave out.
      }
    }).detach();
    auto* poll = new QTimer(this);
    poll->setInterval(50);
    connect(poll, &QTimer::timeout, this, [this, poll, profile_folder] {
      if (!encoders::Probed()) return;
      // Stopped before the lists are loaded, so the reload happens once.
      poll->stop();
      LoadCodecLists(profile_folder);
    });
    poll->start();
  }

  auto* layout = new QVBoxLayout(this);
  if (task_) {
    auto* title = new ElidedLabel(QString::fromStdString(task_->name()), this);
    title->setObjectName("fileName");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    if (task_->isRunning()) {
      auto* note = new QLabel(
          tr("This file is being converted: the changes apply to its next conversion."), this);
      note->setObjectName("runningNote");
      note->setWordWrap(true);
      layout->addWidget(note);
    }
  }

  // The settings scroll when the screen is smaller than they are; the
  // summary and the buttons stay in view.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("settingsScroll");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto* settings = new QWidget(scroll_);
  auto* columns = new QBoxLayout(QBoxLayout::LeftToRight, settings);
  columns_ = columns;
  columns->setContentsMargins(0, 0, 0, 0);
  scroll_->setWidget(settings);
  layout->addWidget(scroll_, 1);

  // --- video ---
  auto* video = new QGroupBox(tr("Video"), this);
  video_group_ = video;
  auto* v = new QGridLayout(video);
  int row = 0;
  v->addWidget(AddCheck(key::kDisableVideo, tr("No video")), row++, 0, 1, 4);
  video_codec_ = new QComboBox(video);
  video_codec_->setObjectName("videoCodec");
  FillCodecBox(video_codec_, combos_.video_codecs);
  auto* vcodec_label = new QLabel(tr("&Codec:"), video);
  vcodec_label->setBuddy(video_codec_);
  v->addWidget(vcodec_label, row, 0);
  v->addWidget(video_codec_, row++, 1, 1, 3);
  {
    quality_row_ = new QWidget(video);
    auto* q = new QGridLayout(quality_row_);
    q->setContentsMargins(0, 0, 0, 0);
    quality_ = new QSlider(Qt::Horizontal, quality_row_);
    quality_->setObjectName("quality");
    quality_->setToolTip(tr("Constant quality: the encoder spends the bits each picture needs"));
    quality_value_ = new QLabel(quality_row_);
    quality_value_->setObjectName("qualityValue");
    auto* smaller = new QLabel(tr("smaller file"), quality_row_);
    auto* better = new QLabel(tr("better picture"), quality_row_);
    better->setAlignment(Qt::AlignRight);
    QFont small = smaller->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    smaller->setFont(small);
    better->setFont(small);
    q->addWidget(quality_, 0, 0, 1, 2);
    q->addWidget(quality_value_, 0, 2);
    q->addWidget(smaller, 1, 0);
    q->addWidget(better, 1, 1);
    auto* quality_label = new QLabel(tr("&Quality:"), video);
    quality_label->setBuddy(quality_);
    v->addWidget(quality_label, row, 0);
    v->addWidget(quality_row_, row++, 1, 1, 3);
    // These widgets and bit_rate_widgets_ below take turns: LoadQuality and CodecChanged show one
    // set and hide the other, since a constant quality and a bit rate are alternative ways to
    // steer the encoder. A widget added to either row must join its list or it stays visible in
    // both cases.
    quality_widgets_ = {quality_label, quality_row_};
    connect(quality_, &QSlider::valueChanged, this, [this] {
      ShowQualityValue();
      UpdateCommand();
    });
  }
  v->addWidget(AddCheck(key::kHighQuality, tr("High quality")), row++, 0, 1, 4);
  QCheckBox* always = AddCheck(key::kAlwaysReencode, tr("Always re-encode"));
  always->setToolTip(
      tr("Encode every stream, also one that already is what the profile asks for "
         "(otherwise copied as it is, much faster and without loss)"));
  v->addWidget(always, row++, 0, 1, 4);
  QCheckBox* burn = AddCheck(key::kBurnSubtitles, tr("Burn in subtitles"));
  burn->setToolTip(
      tr("Draw the subtitles into the picture, for players that show none: a subtitle file "
         "beside the video, else the track that plays by default"));
  v->addWidget(burn, row++, 0, 1, 4);
  v->addWidget(AddCheck(key::kFrameRate, tr("&Frame rate:")), row, 0);
  v->addWidget(AddField(4100, tr("frames/s")), row++, 1);
  {
    QCheckBox* bit_rate = AddCheck(key::kBitRate, tr("&Bit rate:"));
    auto* source_label = new QLabel(tr("Source:"), video);
    v->addWidget(bit_rate, row, 0);
    v->addWidget(AddField(4300, tr("kbit/s")), row, 1);
    v->addWidget(source_label, row, 2);
    v->addWidget(AddField(4200, tr("kbit/s")), row++, 3);
    bit_rate_widgets_ = {bit_rate, Field(4300), source_label, Field(4200)};
  }
  auto* limit_label = new QLabel(tr("Size &limit:"), video);
  QLineEdit* size_limit = AddField(8100, tr("MB"));
  size_limit->setPlaceholderText(tr("No limit"));
  size_limit->setToolTip(
      tr("The largest the output may be, in MB of 1,000,000 bytes (0 for no limit): the video "
         "is encoded in two passes to fill it"));
  limit_label->setBuddy(size_limit);
  v->addWidget(limit_label, row, 0);
  v->addWidget(size_limit, row++, 1);
  v->addWidget(AddCheck(key::kAdvBitRate, tr("Bit-rate levels:")), row, 0);
  {
    auto* levels = new QHBoxLayout;
    levels->addWidget(AddField(4400, ""));
    levels->addWidget(AddField(4500, ""));
    levels->addWidget(AddField(4600, ""));
    v->addLayout(levels, row++, 1, 1, 3);
  }
  auto* size_label = new QLabel(tr("Si&ze:"), video);
  // The size list shows the common names first; each item carries the
  // record's value.
  auto* size = new QComboBox(this);
  size->setObjectName(key::kOptionResize);
  for (const SizeChoice& choice : SizeChoices())
    size->addItem(QString::fromStdString(choice.label), choice.option);
  // Kept apart from choices_ because its key holds the item's data, not its position; ShowKeys
  // selects it by findData, and Choice answers for it separately.
  size_box_ = size;
  // Values from 10 up are the common names. Example: Fit is at 2 and a named size is chosen, so 2
  // is remembered and Fit goes to 1; a second named size leaves the remembered 2 alone; a value
  // below 10 puts Fit back to 2 and forgets it by storing -1.
  connect(size, &QComboBox::currentIndexChanged, this, [this, size](int index) {
    if (loading_ || index < 0) return;
    const int value = size->itemData(index).toInt();
    defaults_.SetInt(key::kOptionResize, value);
    // A size by its common name is the largest the picture may be; leaving
    // it gives Fit back (typing "320" passes "360p" on its way).
    QComboBox* fit = Choice(key::kSizeFit);
    // Without the blocker, AddChoice's handler would take this change for the user's own and reset
    // fit_before_named_size_. As that handler is silent here, the key for Fit is written by hand
    // below.
    const QSignalBlocker quiet(fit);
    if (value >= 10) {
      if (fit_before_named_size_ < 0) fit_before_named_size_ = fit->currentIndex();
      fit->setCurrentIndex(1);
    } else if (fit_before_named_size_ >= 0) {
      fit->setCurrentIndex(fit_before_named_size_);
      fit_before_named_size_ = -1;
    }
    defaults_.SetInt(key::kSizeFit, fit->currentIndex());
    UpdateCommand();
  });
  size_label->setBuddy(size);
  v->addWidget(size_label, row, 0);
  v->addWidget(size, row++, 1, 1, 3);
  auto* width_label = new QLabel(tr("&Width:"), video);
  QLineEdit* width = AddField(6100, tr("pixels"));
  width_label->setBuddy(width);
  auto* height_label = new QLabel(tr("&Height:"), video);
  QLineEdit* height = AddField(6200, tr("pixels"));
  height_label->setBuddy(height);
  v->addWidget(width_label, row, 0);
  v->addWidget(width, row, 1);
  v->addWidget(height_label, row, 2);
  v->addWidget(height, row++, 3);
  v->addWidget(new QLabel(tr("Fit:"), video), row, 0);
  v->addWidget(AddChoice(key::kSizeFit, SizeFitChoices()), row++, 1, 1, 3);
  v->addWidget(new QLabel(tr("Aspect:"), video), row, 0);
  v->addWidget(AddChoice(key::kOptionAspect, AspectChoices()), row++, 1, 1, 3);
  auto* deinterlace_label = new QLabel(tr("De&interlace:"), video);
  QComboBox* deinterlace = AddChoice(key::kDeinterlace, DeinterlaceChoices());
  deinterlace->setToolTip(
      tr("Automatic: interlaced sources are deinterlaced for outputs that show whole pictures, "
         "and kept interlaced for DVD"));
  deinterlace_label->setBuddy(deinterlace);
  v->addWidget(deinterlace_label, row, 0);
  v->addWidget(deinterlace, row++, 1, 1, 3);
  // Lays out one check box and four fields in two rows of two, with tags 100 apart. For Crop with
  // first tag 7100: Left 7100 and Right 7200 share the first row, Top 7300 and Bottom 7400 the
  // second. The lambda moves the shared row counter on, so the next widget lands below.
  const auto bands = [&](const char* check_key, const QString& text, int first_tag) {
    v->addWidget(AddCheck(check_key, text), row++, 0, 1, 4);
    const QString sides[] = {tr("Left:"), tr("Right:"), tr("Top:"), tr("Bottom:")};
    for (int i = 0; i < 4; ++i) {
      v->addWidget(new QLabel(sides[i], video), row + i / 2, (i % 2) * 2);
      v->addWidget(AddField(first_tag + 100 * i, tr("pixels")), row + i / 2, (i % 2) * 2 + 1);
    }
    row += 2;
  };
  bands(key::kEnableCrop, tr("Crop"), 7100);
  bands(key::kEnablePad, tr("Pad"), 7500);
  colour_button_ = new QPushButton(tr("Pad C&olour"), video);
  colour_button_->setIconSize(QSize(32, 16));
  colour_button_->setObjectName("padColour");
  colour_text_ = new QLabel(video);
  colour_text_->setObjectName("padColourText");
  colour_text_->setTextFormat(Qt::PlainText);
  v->addWidget(colour_button_, row, 0, 1, 2);
  v->addWidget(colour_text_, row++, 2, 1, 2);
  connect(colour_button_, &QPushButton::clicked, this, &OptionsDialog::ChooseColour);
  columns->addWidget(video);

  // --- audio ---
  auto* audio = new QGroupBox(tr("Audio"), this);
  audio_group_ = audio;
  auto* a = new QGridLayout(audio);
  row = 0;
  a->addWidget(AddCheck(key::kDisableAudio, tr("No audio")), row++, 0, 1, 2);
  audio_codec_ = new QComboBox(audio);
  audio_codec_->setObjectName("audioCodec");
  FillCodecBox(audio_codec_, combos_.audio_codecs);
  auto* acodec_label = new QLabel(tr("Co&dec:"), audio);
  acodec_label->setBuddy(audio_codec_);
  a->addWidget(acodec_label, row, 0);
  a->addWidget(audio_codec_, row++, 1);
  channels_ = new QComboBox(audio);
  channels_->setObjectName("audioChannels");
  channels_->addItems(Items(ChannelChoices()));
  a->addWidget(new QLabel(tr("Channels:"), audio), row, 0);
  a->addWidget(channels_, row++, 1);
  a->addWidget(AddCheck(key::kOptionSampleRate, tr("&Sample rate:")), row, 0);
  a->addWidget(AddField(5100, tr("Hz")), row++, 1);
  a->addWidget(AddCheck(key::kOptionBitRate, tr("Bit &rate:")), row, 0);
  a->addWidget(AddField(5200, tr("kbit/s")), row++, 1);
  a->addWidget(AddCheck(key::kAudioCustomVolume, tr("&Volume:")), row, 0);
  a->addWidget(AddField(5300, tr("% (100 = unchanged)")), row++, 1);
  Field(5300)->setToolTip(tr("The loudness in percent of the source's"));
  a->setRowStretch(row, 1);
  columns->addWidget(audio, 0);

  // CodecChanged has to come before UpdateCommand: it moves the slider to the new encoder's scale,
  // and the preview reads the quality from slider and scale together.
  for (QComboBox* box : {video_codec_, audio_codec_, channels_}) {
    connect(box, &QComboBox::currentIndexChanged, this, [this, box] {
      if (box == video_codec_) CodecChanged();
      UpdateCommand();
    });
  }

  // --- the command line, folded away ---
  auto* fold = new QToolButton(this);
  fold->setObjectName("advanced");
  fold->setText(tr("&Advanced"));
  fold->setCheckable(true);
  fold->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  fold->setArrowType(Qt::RightArrow);
  fold->setAutoRaise(true);
  layout->addWidget(fold);
  advanced_ = new QWidget(this);
  advanced_->setObjectName("advancedPanel");
  auto* adv = new QGridLayout(advanced_);
  adv->setContentsMargins(0, 0, 0, 0);
  adv->addWidget(new QLabel(tr("The command this job runs:"), advanced_), 0, 0);
  auto* copy = new QPushButton(tr("Cop&y"), advanced_);
  copy->setObjectName("copyCommand");
  adv->addWidget(copy, 0, 1, Qt::AlignRight);
  command_ = new QPlainTextEdit(advanced_);
  command_->setObjectName("commandLine");
  command_->setReadOnly(true);
  command_->setLineWrapMode(QPlainTextEdit::NoWrap);
  command_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Room for five lines of text plus 12 pixels for the frame and margins; longer commands scroll.
  command_->setFixedHeight(command_->fontMetrics().lineSpacing() * 5 + 12);
  command_->setFocusPolicy(Qt::ClickFocus);
  adv->addWidget(command_, 1, 0, 1, 2);
  advanced_->setVisible(false);
  layout->addWidget(advanced_);
  // The panel is made visible before ShowCommand is called, because ShowCommand does nothing while
  // the panel is hidden; the text is therefore wrapped to the real width on opening.
  connect(fold, &QToolButton::toggled, this, [this, fold](bool open) {
    fold->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    advanced_->setVisible(open);
    ShowCommand();
  });
  // Copies the command as one unwrapped line, not the text on show, which is broken up to fit the
  // panel.
  connect(copy, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(commandText()); });

  summary_ = new QLabel(this);
  summary_->setObjectName("summary");
  summary_->setTextFormat(Qt::PlainText);
  summary_->setWordWrap(true);
  layout->addWidget(summary_);
  // Starting a running single-shot timer begins its wait anew, so while the user types or drags
  // the slider the trial encode is put off until 600 ms have passed without a new start.
  sample_timer_ = new QTimer(this);
  sample_timer_->setSingleShot(true);
  sample_timer_->setInterval(600);
  connect(sample_timer_, &QTimer::timeout, this, &OptionsDialog::StartSample);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::OK);
  connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::Cancel);
  layout->addWidget(buttons);

  // The record goes into the keys, and the controls show the keys.
  form_.InitOptionsWnd(task_ ? &record_ : nullptr, &combos_);
  if (task_) {
    video_codec_->setCurrentIndex(combos_.video_codec);
    audio_codec_->setCurrentIndex(combos_.audio_codec);
    channels_->setCurrentIndex(combos_.audio_channel);
  }
  ShowKeys();
  // Comes after the codec box has its selection, as the scale is looked up for the codec chosen
  // there.
  LoadQuality();
  loading_ = false;
  UpdateCommand();
}

// Ends a running trial encode first, so its finished handler cannot reach a dialog that is being
// taken apart.
OptionsDialog::~OptionsDialog() {
  StopSample();
}

// Each item shows a readable label and carries the encoder's name as its data; LoadCodecLists
// finds the selection again by that data. Where the label differs from the name, the tooltip gives
// the name. Signals are blocked because clearing and refilling moves the current index, which
// would otherwise run CodecChanged and UpdateCommand on a half-filled list.
void OptionsDialog::FillCodecBox(QComboBox* box, const std::vector<std::string>& names) {
  const QSignalBlocker block(box);
  box->clear();
  for (const std::string& name : names) {
    const QString label = name == "auto" ? tr("Automatic (the format's choice)")
                                         : QString::fromStdString(encoders::Label(name));
    box->addItem(label, QString::fromStdString(name));
    if (name != "auto" && label != QString::fromStdString(name))
      box->setItemData(box->count() - 1, QString::fromStdString(name), Qt::ToolTipRole);
  }
}

// Swaps the provisional lists for the full ones once the probe is done, keeping what the user has
// chosen meanwhile. The choice is carried over by name, since positions shift: a codec at index 1
// of the short list may be at index 6 of the long one. A name absent from the new list leaves the
// box with no selection.
void OptionsDialog::LoadCodecLists(const std::string& profile_folder) {
  // Taken before combos_ gets its new lists: the indexes in the boxes still belong to the old
  // ones, and Combos pairs the two.
  const OptionsCombos chosen = Combos();
  const auto name = [](const std::vector<std::string>& items, int index) {
    return index >= 0 && index < static_cast<int>(items.size()) ? items[index] : std::string();
  };
  const std::string video = name(chosen.video_codecs, chosen.video_codec);
  const std::string audio = name(chosen.audio_codecs, chosen.audio_codec);
  combos_.video_codecs = VideoCodecChoices(record_, profile_folder);
  combos_.audio_codecs = AudioCodecChoices(record_, profile_folder);
  // The old value is put back rather than false, so the method does not end a loading phase it did
  // not start.
  const bool was_loading = loading_;
  loading_ = true;
  FillCodecBox(video_codec_, combos_.video_codecs);
  FillCodecBox(audio_codec_, combos_.audio_codecs);
  video_codec_->setCurrentIndex(video_codec_->findData(QString::fromStdString(video)));
  audio_codec_->setCurrentIndex(audio_codec_->findData(QString::fromStdString(audio)));
  loading_ = was_loading;
  codecs_loaded_ = true;
  UpdateCommand();
}

// Finds the quality scale of the encoder that the current codec choice leads to, working on a copy
// of the record. With no codec selected (index -1) the record's own codec decides. snprintf cuts a
// name too long for the fixed buffer and still ends it with a zero.
encoders::QualityScale OptionsDialog::ChosenScale() const {
  ConversionOption record = record_;
  const OptionsCombos combos = Combos();
  if (combos.video_codec >= 0 && combos.video_codec < static_cast<int>(combos.video_codecs.size()))
    std::snprintf(record.cVideoCodec, sizeof record.cVideoCodec, "%s",
                  combos.video_codecs[combos.video_codec].c_str());
  return encoders::QualityOf(VideoEncoderOf(record));
}

// Decides whether the slider or the bit-rate row is shown when the dialog opens. The slider needs
// three things: a quality in the profile, an encoder that has a quality option, and that very
// option among the record's words.
void OptionsDialog::LoadQuality() {
  // Constant quality is the profile's choice: its words set it.
  const int value = ProfileQuality(record_);
  // The spaces put round both the words and the option make the search match whole words: " -crf "
  // is found in " -crf 23 " but not in " -crfx 23 ".
  scale_ = ChosenScale();
  // Words written for another encoder's scale are left as they are.
  const std::string para = " " + std::string(FieldText(record_.Para)) + " ";
  const bool shown = value >= 0 && !scale_.option.empty() &&
                     para.find(" " + scale_.option + " ") != std::string::npos;
  // Setting the range can move the value, and either would run the slider's handler and with it
  // UpdateCommand.
  const QSignalBlocker block(quality_);
  if (shown) {
    quality_->setRange(0, SliderSpan(scale_));
    quality_->setValue(SliderFromQuality(scale_, value));
  }
  for (QWidget* w : quality_widgets_) w->setVisible(shown);
  for (QWidget* w : bit_rate_widgets_) w->setVisible(!shown);
  ShowQualityValue();
}

// Carries the slider over to another encoder by its relative place. At 20 on a span of 50 the
// place is 0.4; on a span of 30 that is position 12. A place of -1 means there was no scale to
// measure on, and the new encoder's preset is used. Profiles without a constant quality return at
// once and keep their bit-rate row.
void OptionsDialog::CodecChanged() {
  if (loading_ || ProfileQuality(record_) < 0) return;
  // The slider keeps its place from one encoder's scale to the other's.
  const encoders::QualityScale before = scale_;
  const double place = before.option.empty() || SliderSpan(before) == 0
                           ? -1
                           : quality_->value() / static_cast<double>(SliderSpan(before));
  // Replaced only after the place has been worked out, which needs the old scale together with the
  // old slider position.
  scale_ = ChosenScale();
  const bool shown = !scale_.option.empty();
  const QSignalBlocker block(quality_);
  if (shown) {
    quality_->setRange(0, SliderSpan(scale_));
    quality_->setValue(place < 0 ? SliderFromQuality(scale_, scale_.preset)
                                 : static_cast<int>(std::lround(place * SliderSpan(scale_))));
  }
  for (QWidget* w : quality_widgets_) w->setVisible(shown);
  for (QWidget* w : bit_rate_widgets_) w->setVisible(!shown);
  ShowQualityValue();
}

// The slider's position is not the encoder's number; QualityFromSlider turns one into the other.
// With an encoder that has no quality option the label keeps its last text, its row being hidden
// by the callers.
void OptionsDialog::ShowQualityValue() {
  if (scale_.option.empty()) return;
  const int value = QualityFromSlider(scale_, quality_->value());
  quality_value_->setText(scale_.option == "-crf" ? tr("CRF %1").arg(value)
                                                  : tr("Q %1").arg(value));
}

// Asks isHidden rather than isVisible: the latter is also false while the dialog itself is not on
// screen, and the answer has to hold before it is shown.
bool OptionsDialog::qualityShown() const {
  return !quality_row_->isHidden();
}

// Creates a field and files it under its tag, the number by which ShowKeys finds the key and form_
// takes the text. The parent given here is provisional: adding the field to a group's layout makes
// it a child of that group.
QLineEdit* OptionsDialog::AddField(int tag, const QString& placeholder) {
  auto* field = new QLineEdit(this);
  field->setObjectName(QString("field%1").arg(tag));
  field->setProperty("tag", tag);
  field->setPlaceholderText(placeholder);
  field->setMinimumWidth(70);
  fields_[tag] = field;
  if (std::find(std::begin(kWholeNumberTags), std::end(kWholeNumberTags), tag) !=
      std::end(kWholeNumberTags))
    field->setValidator(new QIntValidator(0, 9999999, field));
  // Every change counts, also before the field ends editing.
  connect(field, &QLineEdit::textChanged, this, [this, tag](const QString& text) {
    if (loading_) return;
    if (tag == 5300) {
      // The volume is shown in percent; the record keeps 256 for 100 %.
      const long value = std::lround(FieldFloatValue(text.toStdString()) * 256 / 100);
      // 150 typed in the field reaches the form as "384", since 150 * 256 / 100 = 384; ShowKeys
      // does the reverse.
      form_.controlTextDidChange(tag, std::to_string(value));
    } else {
      form_.controlTextDidChange(tag, text.toStdString());
    }
    UpdateCommand();
  });
  return field;
}

// The handler keeps the pointer to the key, not a copy, so the text must live as long as the check
// box, as the options_key constants do. Keys are compared by content. The key's type in OptionKeys
// decides whether a bool or a 1 or 0 is stored; a key not listed there is not stored at all.
QCheckBox* OptionsDialog::AddCheck(const char* key, const QString& text) {
  auto* check = new QCheckBox(text, this);
  check->setObjectName(key);
  checks_[key] = check;
  connect(check, &QCheckBox::toggled, this, [this, key](bool on) {
    if (loading_) return;
    for (const OptionKey& k : OptionKeys()) {
      if (std::string(k.key) != key) continue;
      if (k.type == OptionKeyType::kBool) {
        defaults_.SetBool(key, on);
      } else {
        defaults_.SetInt(key, on ? 1 : 0);
      }
    }
    UpdateCommand();
  });
  return check;
}

// Stores the item's position as the key's value, so the order of the items is part of the saved
// format. An index of -1, no selection, leaves the key as it was.
QComboBox* OptionsDialog::AddChoice(const char* key, const std::vector<std::string>& items) {
  auto* box = new QComboBox(this);
  box->setObjectName(key);
  box->addItems(Items(items));
  choices_[key] = box;
  connect(box, &QComboBox::currentIndexChanged, this, [this, key](int index) {
    if (loading_ || index < 0) return;
    defaults_.SetInt(key, index);
    // A Fit of the user's own stays, whatever size comes next.
    if (std::string(key) == key::kSizeFit) fit_before_named_size_ = -1;
    UpdateCommand();
  });
  return box;
}

// Fills check boxes, fields and lists from the keys. It relies on loading_ being set, or each
// control would write its value back while the others still show old ones. Each tag handed to
// AddField needs a key that KeyForTag finds, as the result is used without a test.
void OptionsDialog::ShowKeys() {
  for (const auto& [name, check] : checks_) {
    for (const OptionKey& k : OptionKeys()) {
      if (name != k.key) continue;
      check->setChecked(k.type == OptionKeyType::kBool ? defaults_.GetBool(name)
                                                       : defaults_.GetInt(name) == 1);
    }
  }
  for (const auto& [tag, field] : fields_) {
    const OptionKey* k = KeyForTag(tag);
    if (tag == 5300) {
      // The stored 256 shows as 100 and 384 as 150. Rounding makes 300 show as 117, from 117.19.
      field->setText(QString::number(std::lround(defaults_.GetInt(k->key) * 100 / 256.0)));
    } else if (tag == 5200) {
      field->setText(QString::number(std::lround(defaults_.GetDouble(k->key))));
    } else if (tag == 8100 && defaults_.GetInt(k->key) <= 0) {
      field->clear();  // its placeholder says "No limit"
    } else if (k->type == OptionKeyType::kFloat) {
      // As the 32-bit value it stands for, without the widening's digits.
      field->setText(QString::number(static_cast<float>(defaults_.GetDouble(k->key)), 'g', 7));
    } else {
      field->setText(QString::number(defaults_.GetInt(k->key)));
    }
  }
  // A stored value outside the list shows as no selection instead of a wrong item, and the key
  // keeps it until the user picks something.
  for (const auto& [name, box] : choices_) {
    const int value = defaults_.GetInt(name);
    box->setCurrentIndex(value >= 0 && value < box->count() ? value : -1);
  }
  size_box_->setCurrentIndex(size_box_->findData(defaults_.GetInt(key::kOptionResize)));
  ShowColour(form_.color());
}

// The lists come from combos_, the indexes from the boxes as they stand now, so the two always
// travel together and combos_ itself keeps the indexes it was initialised with.
OptionsCombos OptionsDialog::Combos() const {
  OptionsCombos combos = combos_;
  combos.video_codec = video_codec_->currentIndex();
  combos.audio_codec = audio_codec_->currentIndex();
  combos.audio_channel = channels_->currentIndex();
  return combos;
}

// Builds the record the job would get if OK were pressed now; the command, the summary, the trial
// encode and OK itself all take it from here, so they agree. The quality is written last, into the
// words of the record the form has filled, and only while the slider is shown.
ConversionOption OptionsDialog::Preview() const {
  ConversionOption record = record_;
  form_.SaveOptions(Combos(), &record);
  if (!quality_row_->isHidden() && !scale_.option.empty())
    SetProfileQuality(&record, scale_.option, QualityFromSlider(scale_, quality_->value()));
  return record;
}

// Works from coarse to fine: first whole groups follow "No video" and "No audio", then single
// fields follow their own check boxes. The other way round, the sweep would enable fields whose
// check box is off. The two "No ..." boxes are left out of the sweep, or they could not be
// unchecked again.
void OptionsDialog::UpdateEnabling() {
  const auto on = [this](const char* name) { return Check(name)->isChecked(); };
  const int resize = size_box_->currentData().toInt();
  const bool video = !on(key::kDisableVideo), audio = !on(key::kDisableAudio);
  for (QWidget* child : video_group_->findChildren<QWidget*>()) {
    if (child != Check(key::kDisableVideo)) child->setEnabled(video);
  }
  for (QWidget* child : audio_group_->findChildren<QWidget*>()) {
    if (child != Check(key::kDisableAudio)) child->setEnabled(audio);
  }
  if (video) {
    Field(4100)->setEnabled(on(key::kFrameRate));
    Field(4300)->setEnabled(on(key::kBitRate));
    for (int tag : {4400, 4500, 4600}) Field(tag)->setEnabled(on(key::kAdvBitRate));
    // Width and height can be typed only with size value 9, while Fit applies to any value from 1
    // up.
    for (int tag : {6100, 6200}) Field(tag)->setEnabled(resize == 9);
    Choice(key::kSizeFit)->setEnabled(resize >= 1);
    for (int tag : {7100, 7200, 7300, 7400}) Field(tag)->setEnabled(on(key::kEnableCrop));
    for (int tag : {7500, 7600, 7700, 7800}) Field(tag)->setEnabled(on(key::kEnablePad));
    colour_button_->setEnabled(on(key::kEnablePad));
  }
  if (audio) {
    Field(5100)->setEnabled(on(key::kOptionSampleRate));
    Field(5200)->setEnabled(on(key::kOptionBitRate));
    Field(5300)->setEnabled(on(key::kAudioCustomVolume));
  }
}

// The common end of nearly every change. The arguments are renewed before ShowCommand and
// UpdateSummary run, since both read them. Without a task there is no command, so the stored
// arguments and texts are emptied and the rest is skipped.
void OptionsDialog::UpdateCommand() {
  if (loading_ || !command_) return;
  UpdateEnabling();
  if (!task_) {
    arguments_.clear();
    command_line_.clear();
    command_->setPlainText(QString());
    return;
  }
  arguments_ = PlannedArguments(controller_, *task_, Preview());
  command_line_ = QString::fromStdString(CommandLineText(arguments_));
  ShowCommand();
  UpdateSummary();
}

QString OptionsDialog::commandText() const {
  return command_line_;
}

// Wraps the command to the width of the box, counted in characters of the fixed font: a viewport
// of 808 pixels and letters 8 wide give (808 - 8) / 8 = 100 columns. It never goes below 40, and
// the inner max keeps a zero letter width from dividing by zero.
void OptionsDialog::ShowCommand() {
  if (!advanced_->isVisible()) return;
  const int columns =
      std::max(40, (command_->viewport()->width() - 8) /
                       std::max(1, command_->fontMetrics().horizontalAdvance(QLatin1Char('m'))));
  command_->setPlainText(QString::fromStdString(WrappedCommandLineText(arguments_, columns)));
}

// The line breaks are computed from the width, so they have to be made again when it changes.
void OptionsDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ShowCommand();
}

QString OptionsDialog::summaryText() const {
  return summary_->text();
}

void OptionsDialog::ShowColour(int32_t c) {
  QPixmap swatch(32, 16);
  swatch.fill(QColor((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff));
  colour_button_->setIcon(QIcon(swatch));
  colour_button_->setToolTip(ColourName(c));
  colour_text_->setText(ColourName(c));
}

// Shows the summary at once with the facts at hand and, where a trial encode can help, asks for
// one. That is so with constant quality, video present, a known source length and no video budget
// from a size limit.
void OptionsDialog::UpdateSummary() {
  if (!task_) {
    summary_->clear();
    return;
  }
  const ConversionOption record = Preview();
  SummaryFacts facts;
  if (const auto probe = task_->sourceProbe(); probe) facts.source_fps = probe->frame_rate;
  const bool sample = ProfileQuality(record) >= 0 && !record.bDisableVideo &&
                      record.fSourceDuration > 0 &&
                      Conversion::SizeLimitBudget(record).video_kbits <= 0;
  if (sample) {
    // The command text identifies a measurement: the same words mean the same encode, so a rate
    // already measured for them is used again. Otherwise the summary is marked as sampling, and
    // the timer starts unless a trial for exactly these words is already running.
    const std::string words = CommandLineText(arguments_);
    if (words == sampled_words_ && sampled_rate_ > 0) {
      facts.sampled_bytes_per_second = sampled_rate_;
    } else {
      facts.sampling = true;
      if (words != sampling_words_) sample_timer_->start();
    }
  }
  summary_->setText(QString::fromStdString(SummaryText(record, facts)));
}

// Ends a running trial encode and forgets what it was for; without one it does nothing. The
// signals are cut before the kill, because the finished handler would otherwise run during the
// wait and clear the same members. The folder goes last, after the process has had up to a second
// to end and let go of its file.
void OptionsDialog::StopSample() {
  if (!sample_) return;
  sample_->disconnect(this);
  sample_->kill();
  sample_->waitForFinished(1000);
  sample_->deleteLater();
  sample_ = nullptr;
  sample_dir_.reset();
  sampling_words_.clear();
}

// Runs when the timer fires. A trial still going belongs to older settings and is stopped first,
// so at most one runs at a time.
void OptionsDialog::StartSample() {
  // A few seconds of the source encoded as the job would encode it, by the
  // transcoder in a process of its own: its size per second, times the
  // source's length, is the size to expect.
  StopSample();
  const QString program = QCoreApplication::applicationDirPath() + "/vantello-transcode";
  if (!task_ || arguments_.size() < 3 || !QFileInfo(program).isExecutable()) return;
  sample_dir_ = std::make_unique<QTemporaryDir>();
  if (!sample_dir_->isValid()) return;
  const ConversionOption record = Preview();
  // A source shorter than 4 seconds is sampled for its own length, 2.5 seconds for example, so the
  // later division uses a time the source can fill.
  const double seconds = std::min<double>(4, record.fSourceDuration);
  const std::string type(FieldText(record.TargetType));
  const QString path =
      sample_dir_->filePath(QString::fromStdString(type.empty() ? "sample" : "sample." + type));
  // The loop leaves out the first argument, the program, and the last, the output file. For a
  // source of 90 seconds the words "prog -i in.mov -b 5 out.mp4" become "-ss 30.00 -i in.mov -b 5
  // -y -t 4.00" and the sample's path. Only the first -i gets the -ss in front of it.
  QStringList args;
  // The job's words, from a third into the source, for a few seconds, into
  // the sample file.
  bool started = false;
  for (std::size_t i = 1; i + 1 < arguments_.size(); ++i) {
    if (arguments_[i] == "-i" && !started) {
      args << "-ss" << QString::number(record.fSourceDuration / 3, 'f', 2);
      started = true;
    }
    args << QString::fromStdString(arguments_[i]);
  }
  args << "-y"
       << "-t" << QString::number(seconds, 'f', 2) << path;
  sample_ = new QProcess(this);
  sample_->setStandardErrorFile(QProcess::nullDevice());
  // Noted before the process starts, so that UpdateSummary can tell that these words are already
  // being measured.
  sampling_words_ = CommandLineText(arguments_);
  // The file size is read before the folder is reset, which deletes the file, and the words are
  // copied before they are cleared. 2,000,000 bytes from 4 seconds give a rate of 500,000 bytes
  // per second; a failed run or an empty file gives 0, which UpdateSummary does not take as a
  // measurement. deleteLater is needed because the process is still sending this signal.
  connect(sample_, &QProcess::finished, this, [this, seconds, path](int code) {
    const std::string words = sampling_words_;
    const qint64 bytes = QFileInfo(path).size();
    sample_->deleteLater();
    sample_ = nullptr;
    sample_dir_.reset();
    sampling_words_.clear();
    sampled_words_ = words;
    sampled_rate_ = code == 0 && bytes > 0 && seconds > 0 ? bytes / seconds : 0;
    UpdateSummary();
  });
  sample_->start(program, args);
}

QString OptionsDialog::padColorText() const {
  // The text the keys hold; the dialog shows the colour itself.
  return QString::fromStdString(defaults_.GetString(key::kPadColor));
}

// Gives null for a tag that was never added. UpdateEnabling uses the result directly, so the tags
// it lists must match those the constructor creates; the same goes for Check and Choice.
QLineEdit* OptionsDialog::Field(int tag) const {
  const auto it = fields_.find(tag);
  return it == fields_.end() ? nullptr : it->second;
}

QCheckBox* OptionsDialog::Check(const char* key) const {
  const auto it = checks_.find(key);
  return it == checks_.end() ? nullptr : it->second;
}

// The size list is not in choices_, so its key is answered first.
QComboBox* OptionsDialog::Choice(const char* key) const {
  if (std::string(key) == key::kOptionResize) return size_box_;
  const auto it = choices_.find(key);
  return it == choices_.end() ? nullptr : it->second;
}

// The form takes the colour as fractions from 0 to 1, and the swatch is drawn from what the form
// then holds, so it shows the stored colour and not the one handed in.
void OptionsDialog::takeColorFrom(const QColor& colour) {
  form_.takeColorFrom(colour.redF(), colour.greenF(), colour.blueF());
  ShowColour(form_.color());
  UpdateCommand();
}

// Cancelling the colour dialog returns an invalid colour, and then nothing is changed.
void OptionsDialog::ChooseColour() {
  const int32_t c = form_.color();
  const QColor chosen = QColorDialog::getColor(
      QColor::fromRgbF(((c >> 16) & 0xff) / 255.0F, ((c >> 8) & 0xff) / 255.0F, (c & 0xff) / 255.0F,
                       1.0F),
      this, tr("Pad Colour"));
  if (chosen.isValid()) takeColorFrom(chosen);
}

// Chooses the direction of the two groups, then a size that shows as much of them as the screen
// allows. It measures the laid-out widgets, so Run calls adjustSize before it.
void OptionsDialog::FitScreen() {
  // As large as the settings ask, within the screen: the rest scrolls.
  const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
  const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const QSize frame_size = frameGeometry().size() - geometry().size();
  // Side by side when both fit across the screen, else one above the other:
  // the settings then scroll one way only.
  columns_->setDirection(QBoxLayout::LeftToRight);
  scroll_->widget()->adjustSize();
  // The width needed side by side: the groups' least width, the scroll bar, and what the dialog
  // puts round the viewport. With 900 + 16 + 24 = 940 and no frame, a screen 1024 wide has 1008 to
  // give and the groups stay beside each other; on one 900 wide they are stacked.
  const int beside = scroll_->widget()->minimumSizeHint().width() +
                     scroll_->verticalScrollBar()->sizeHint().width() +
                     (width() - scroll_->viewport()->width());
  if (beside > room.width() - frame_size.width() - 16) {
    columns_->setDirection(QBoxLayout::TopToBottom);
    scroll_->widget()->adjustSize();
  }
  const QSize inside = scroll_->widget()->sizeHint();
  const QSize frame = frameGeometry().size() - geometry().size();
  // What the viewport lacks to show the settings in full. Only a shortage is added to the dialog's
  // current size: settings 900 wide with a bar of 16 in a viewport of 700 add 216 pixels.
  const int extra_width = inside.width() + scroll_->verticalScrollBar()->sizeHint().width() -
                          scroll_->viewport()->width();
  QSize wanted = sizeHint();
  wanted.setWidth(std::max(wanted.width(), width() + std::max(0, extra_width)));
  wanted.setHeight(std::max(
      wanted.height(), height() + std::max(0, inside.height() - scroll_->viewport()->height())));
  const int margin = 16;
  // A window not shown yet may report a frame without height, so at least 30 pixels are set aside
  // for the title bar.
  resize(std::min(wanted.width(), room.width() - frame.width() - margin),
         std::min(wanted.height(), room.height() - std::max(frame.height(), 30) - margin));
}

// Sizes and places the dialog before it is shown, then blocks in exec until done is called; OK and
// Cancel pass kOK and kCancel through it as the result.
int OptionsDialog::Run() {
  adjustSize();
  FitScreen();
  if (QWidget* owner = parentWidget()) {
    const QRect frame = owner->frameGeometry();
    // Centres on the owner: with the owner at x 100 and 600 wide, a dialog of 800 goes to 100 +
    // (600 - 800) / 2 = 0.
    QPoint at(frame.x() + (frame.width() - width()) / 2,
              frame.y() + (frame.height() - height()) / 2);
    // Taller than a small converter window, it still opens on the screen.
    if (const QScreen* screen = owner->screen()) {
      const QRect room = screen->availableGeometry();
      // The left and top limits are applied last, so they win when the dialog is larger than the
      // room, and its title bar and upper left corner stay in view.
      at.setX(std::max(room.left(), std::min(at.x(), room.right() - width())));
      at.setY(std::max(room.top(), std::min(at.y(), room.bottom() - height())));
    }
    move(at);
  }
  raise();
  activateWindow();
  return exec();
}

// The one place where the edits reach the task. Preview is taken afresh, so the record matches the
// controls at this moment.
void OptionsDialog::OK() {
  if (task_) {
    ConversionOption record = Preview();
    task_->setOutputOption(&record);
  }
  done(kOK);
}

// Leaves the task's options as they were; the keys keep what the controls have written to them.
void OptionsDialog::Cancel() {
  done(kCancel);
}
