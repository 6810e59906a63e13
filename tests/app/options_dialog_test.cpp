// The options dialog on the offscreen platform: a job's record through the
// dialog and back, each transfer rule, typing without leaving a field,
// Cancel, a codec the lists do not offer, the command line it shows, and the
// converter window remembering its choices across starts.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <QDialogButtonBox>
#include <QSlider>
#include "app/converter_widgets.h"
#include "app/converter_window.h"
#include "app/options_dialog.h"
#include "converter_ui/command_line.h"
#include "converter_ui/options_summary.h"
#include "converter_ui/remembered_choices.h"
#include "profiles/conversion.h"
#include "profiles/resource_path.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/encoder_catalog.h"

using test_media::Fixture;
using test_media::FixturePath;
namespace key = options_key;

namespace {

// Every field of the record, for comparing two records field by field.
#define RECORD_TEXT_FIELDS(X) \
  X(Reserved1)                \
  X(Reserved2)                \
  X(FormatName)               \
  X(FormatHint)               \
  X(TargetType) X(BeforePara) X(Para) X(PostProcess) X(BurnType) X(cAudioCodec) X(cVideoCodec)
// clang-format off
#define RECORD_VALUE_FIELDS(X) \
  X(bCanBurn) \
  X(bDisableAudio) \
  X(bAudioCustomSampleRate) \
  X(nAudioCustomSampleRate) \
  X(bAudioCustomBitRate) \
  X(nAudioCustomBitRate) \
  X(nAudioChannel) \
  X(bAudioCustomVolume) \
  X(nAudioVolume) \
  X(bDisableVideo) \
  X(bVideoHighQuality) \
  X(bVideoCustomFrameRate) \
  X(nVideoCustomFrameRate) \
  X(bVideoCustomBitRate) \
  X(nVideoCustomBitRate) \
  X(nVideoBitRateLevel) \
  X(nVideoBitRateLevel2) \
  X(nVideoBitRateLevel3) \
  X(nOriginalBitRate) \
  X(nSourceHeight) \
  X(nSourceWidth) \
  X(nReserved) \
  X(bVideoEnableCrop) \
  X(nVideoCropLeft) \
  X(nVideoCropRight) \
  X(nVideoCropTop) \
  X(nVideoCropBottom) \
  X(bVideoEnablePad) \
  X(nVideoPadLeft) \
  X(nVideoPadRight) \
  X(nVideoPadTop) \
  X(nVideoPadBottom) \
  X(nVideoPadColor) \
  X(nVideoRiszeOption) \
  X(nVideoCustomSizeX) \
  X(nVideoCustomSizeY) \
  X(nAspect) \
  X(nVideoSizeFit) \
  X(nAudioMaxChannel) \
  X(fSourceAspect) \
  X(nSourceChannels) \
  X(nSourceStreams)
// clang-format on

// The names of the fields in which two records differ; empty when none.
QStringList Differences(const ConversionOption& a, const ConversionOption& b) {
  QStringList names;
// Text fields are compared as FieldText gives them, not byte by byte. #f turns the field's name
// into the first word of the message.
#define TEXT(f)                                                                \
  if (FieldText(a.f) != FieldText(b.f))                                        \
    names << QString("%1: '%2' / '%3'")                                        \
                 .arg(#f, QString::fromStdString(std::string(FieldText(a.f))), \
                      QString::fromStdString(std::string(FieldText(b.f))));
// Numbers are compared by their bytes, so a float must come back with the very same bits. A
// tolerant comparison would hide digits lost on the way through a text field. The cast to double
// is for the message alone.
#define VALUE(f)                                \
  if (std::memcmp(&a.f, &b.f, sizeof a.f) != 0) \
    names << QString("%1: %2 / %3").arg(#f).arg(double(a.f)).arg(double(b.f));
  // Each list is expanded with the macro just defined, one if statement a field. A field missing
  // from the lists is not compared, so a new member of the record has to be added there to be
  // covered.
  RECORD_TEXT_FIELDS(TEXT)
  RECORD_VALUE_FIELDS(VALUE)
#undef TEXT
#undef VALUE
  return names;
}

// N is deduced from the array, so a plain pointer does not fit the parameter and the size cannot
// be given wrongly. Text too long for the field is cut: in a char[8], "abcdefghij" becomes
// "abcdefg" and a zero.
template <std::size_t N>
void Put(char (&field)[N], const char* text) {
  // Clearing the whole field first removes what a longer earlier name left behind, and keeps the
  // last byte zero, which strncpy below does not touch.
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

// A record read from a shipped profile, with a probe's values.
ConversionOption Shipped(const char* file, const char* quality) {
  // Starts from an all-zero record, so a field that neither the lines below nor ReadProfile sets
  // is zero, and two records made from the same arguments can be compared.
  ConversionOption o{};
  o.nOriginalBitRate = 1953;
  o.nSourceWidth = 640;
  o.nSourceHeight = 360;
  o.fSourceAspect = 16.0F / 9.0F;
  o.nSourceChannels = 2;
  ReadProfile(quality, &o, (ProfileFolder() + file).c_str());
  return o;
}

// Every setting the dialog shows away from its default.
ConversionOption Busy() {
  // Nearly every value differs from its neighbours, so two fields swapped on the way through the
  // dialog show up as differences. Crop is 8, 6, 4, 2 and pad is 10, 12, 14, 16 for left, right,
  // top, bottom.
  ConversionOption o = Shipped("mkv_h264.ini", "720p (HD)");
  o.bDisableAudio = true;
  o.bAudioCustomSampleRate = true;
  o.nAudioCustomSampleRate = 44100;
  o.bAudioCustomBitRate = true;
  o.nAudioCustomBitRate = 96.5F;
  o.nAudioChannel = 6;
  o.bAudioCustomVolume = true;
  o.nAudioVolume = 300;
  Put(o.cAudioCodec, "libopus");
  o.bDisableVideo = true;
  o.bVideoHighQuality = true;
  o.bVideoCustomFrameRate = true;
  o.nVideoCustomFrameRate = 29.97F;
  o.bVideoCustomBitRate = true;
  o.nVideoCustomBitRate = 1500;
  // These three levels are hard to carry as text. With six decimals 1e-7 would become 0, and with
  // six significant digits 123456.7 would become 123457; Differences compares bits and would
  // report either.
  o.nVideoBitRateLevel = 0.1F;
  o.nVideoBitRateLevel2 = 1e-7F;
  o.nVideoBitRateLevel3 = 123456.7F;
  Put(o.cVideoCodec, "mpeg4");
  o.bVideoEnableCrop = true;
  o.nVideoCropLeft = 8;
  o.nVideoCropRight = 6;
  o.nVideoCropTop = 4;
  o.nVideoCropBottom = 2;
  o.bVideoEnablePad = true;
  o.nVideoPadLeft = 10;
  o.nVideoPadRight = 12;
  o.nVideoPadTop = 14;
  o.nVideoPadBottom = 16;
  // Three different bytes, so exchanged red and blue would be noticed.
  o.nVideoPadColor = 0x102030;
  // 9 is the choice that enables the width field, as the typing test shows, so the size of 640 by
  // 352 below belongs to it.
  o.nVideoRiszeOption = 9;
  o.nVideoCustomSizeX = 640;
  o.nVideoCustomSizeY = 352;
  o.nAspect = 2;
  o.nVideoSizeFit = 2;
  o.nReserved = 0;
  return o;
}

// Values outside the controls' choices: a resize choice and an aspect no
// combo item stands for, a channel count beyond the channel combo, a codec
// this machine does not have, negative bands.
ConversionOption Odd() {
  // OK without a change has to return each of these values untouched. A dialog that stored a
  // combo's current index without asking whether the record's value is among its items would
  // replace them.
  ConversionOption o = Shipped("mp3.ini", "Normal Quality (192 kbit/s)");
  o.nVideoRiszeOption = 12;
  o.nAspect = 7;
  o.nAudioChannel = 24;
  Put(o.cVideoCodec, "nosuchencoder");
  Put(o.cAudioCodec, "");
  o.nVideoCropLeft = -4;
  o.nVideoPadColor = 0xffffff;
  o.nVideoCustomFrameRate = 23.976F;
  return o;
}

// Calls `act` with the options dialog once it is on screen, from a timer of
// this thread (the dialog's own event loop runs it).
void WithNextDialog(std::function<void(OptionsDialog*)> act) {
  // The timer lives on the heap without a parent, because this function returns before the dialog
  // opens. Call it before triggering the command: a modal dialog holds the caller in its own event
  // loop, and only a timer already running can reach it there.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* dialog = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget());
    // No modal widget, another kind of modal widget or a dialog not yet shown just means waiting
    // for the next tick, 5 ms later.
    if (!dialog || !dialog->isVisible()) return;
    // Stopped before `act` runs, since `act` may process events itself and the next tick would
    // enter it a second time. The timer is inside its own signal here, hence deleteLater and not
    // delete.
    timer->stop();
    timer->deleteLater();
    act(dialog);
    // A failed check inside `act` must not leave the dialog running.
    if (dialog->isVisible()) dialog->done(OptionsDialog::kCancel);
  });
  timer->start();
}

}  // namespace

// QtTest runs each private slot as a test, with init() before and cleanup() after it, and a slot
// ending in _data supplies the rows for the test of that name. Most tests follow one path:
// MakeWindow, then Job to add a file with a given record, then Dialog on that job, then OK or
// Cancel and a look at the job's record. The window and its dialogs share the keys in
// services_->defaults, so those can be read and written behind the dialog's back.
class OptionsDialogTest : public QObject {
  Q_OBJECT

 private:
  // Kept for the whole run, because QSettings points into it; dir_ below is made anew for each
  // test that needs a window.
  std::unique_ptr<TempDir> settings_dir_;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<QtServices> services_;
  // Made once and shared by the windows of all tests. services_ gets only a plain pointer to it,
  // so it has to outlive them; being declared before window_, it is also destroyed after it.
  std::unique_ptr<JobLauncher> launcher_ = MakeThreadLauncher();
  std::unique_ptr<ConverterWindow> window_;

  // Builds a window from scratch. Called twice in one test it plays the next start of the program:
  // the settings and dir_ stay, the window and the services are new. Without a destination the
  // window gets an empty string and has to find its folder itself.
  ConverterWindow& MakeWindow(bool with_destination = true) {
    if (!dir_) dir_ = std::make_unique<TempDir>();
    // The window was built with a reference to *services_, so it has to go before the services are
    // replaced on the next line.
    window_.reset();
    services_ = std::make_unique<QtServices>();
    // Jobs on threads of this process, so that the stand-in engine runs them.
    services_->launcher = launcher_.get();
    services_->log_folder = "-";
    window_ = std::make_unique<ConverterWindow>(
        *services_, ProfileFolder(), with_destination ? dir_->path().string() : std::string());
    return *window_;
  }
  // A job for `record`, selected.
  std::shared_ptr<EncodingTask> Job(const ConversionOption& record) {
    // A window the test has made already is used again; otherwise one is made with the default
    // destination.
    ConverterWindow& w = window_ ? *window_ : MakeWindow();
    // QVERIFY leaves the function it stands in with a plain return, which does not compile in a
    // function that returns a value. The lambda gives it a void function to leave.
    [&] { QVERIFY(w.controller().AddFile(FixturePath(Fixture::kH264AacMp4), true)); }();
    // AddFile appends, so the new job is the last one and its table row is the number of jobs less
    // one. The record is set after adding, to replace the one the job got from the window's
    // current profile.
    auto task = w.controller().tasks().back();
    task->setOutputOption(&record);
    w.table().selectRow(static_cast<int>(w.controller().tasks().size()) - 1);
    return task;
  }
  // Needs window_ and services_, so MakeWindow or Job comes first. The dialog is shown without its
  // own event loop, and the test goes on beside it. Its parent is the window, so the returned
  // pointer has to be gone before cleanup() destroys the window, or the dialog would be deleted
  // twice; a local variable of the test sees to that.
  std::unique_ptr<OptionsDialog> Dialog(const std::shared_ptr<EncodingTask>& task) {
    auto dialog = std::make_unique<OptionsDialog>(window_->controller(), services_->defaults,
                                                  ProfileFolder(), task, window_.get());
    dialog->show();
    return dialog;
  }

 private slots:
  void initTestCase() {
    settings_dir_ = std::make_unique<TempDir>();
    // Both formats are redirected to the temporary folder before any window exists, so the tests
    // neither read nor change the settings of the user who runs them.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settings_dir_->path().string()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(settings_dir_->path().string()));
  }
  // Every test begins as a first start. Without this, a profile, quality or folder remembered by
  // one test would be the next one's default.
  void init() { QSettings("Vantello", "Vantello").clear(); }
  void cleanup() {
    // Work the finished workers posted to the window runs while it exists.
    QCoreApplication::sendPostedEvents();
    // Handling posted events may post new ones, so the queue is processed once more before the
    // window is destroyed.
    QCoreApplication::processEvents();
    // The window goes first because it uses the services, and the folder last because the window's
    // destination is in it.
    window_.reset();
    services_.reset();
    dir_.reset();
  }

  // --- the record through the dialog ---

  void okWithoutChangesGivesTheRecordBack_data() {
    // `which` is an index into records[] in the test below, so the rows and that array have to
    // keep the same order. padColour is the text expected on opening: the number as eight
    // hexadecimal digits.
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("padColour");
    QTest::newRow("shipped mp4, same as source") << 0 << "0x00000000";
    QTest::newRow("every setting changed") << 1 << "0x00102030";
    QTest::newRow("values outside the choices") << 2 << "0x00ffffff";
    QTest::newRow("shipped dvd, pad colour") << 3 << "0x00000000";
  }
  void okWithoutChangesGivesTheRecordBack() {
    QFETCH(int, which);
    QFETCH(QString, padColour);
    // The four records are a plain one, one with the settings changed, one with values no control
    // offers, and one from another kind of profile.
    const ConversionOption records[] = {Shipped("mp4_h264.ini", "Same as Source"), Busy(), Odd(),
                                        Shipped("dvd_pal.ini", "Long Play")};
    const ConversionOption& record = records[which];
    MakeWindow();
    const auto task = Job(record);
    auto dialog = Dialog(task);
    QCOMPARE(dialog->padColorText(), padColour);
    // The text in the dialog and the text under the key are written together on opening, so both
    // are checked before OK.
    QCOMPARE(QString::fromStdString(services_->defaults.GetString(key::kPadColor)), padColour);
    // Nothing was touched, so this is loading followed by storing, and the result has to be the
    // record that went in, bit for bit.
    dialog->OK();
    QCOMPARE(dialog->result(), OptionsDialog::kOK);
    const QStringList differences = Differences(*task->outputOption(), record);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join("; ")));
  }

  // A colour loaded from the record is written with eight digits, a colour picked in the well with
  // six. QColor(16, 32, 48) is 10, 20, 30 in hexadecimal, hence "0x102030", and the same colour
  // reads "0x00102030" when the dialog is opened again.
  void theColourWellWritesBothFormats() {
    MakeWindow();
    ConversionOption record = Busy();
    // Each byte here is below 0x10, so a missing leading zero would change the text.
    record.nVideoPadColor = 0x0a0b0c;
    const auto task = Job(record);
    auto dialog = Dialog(task);
    QCOMPARE(dialog->padColorText(), QString("0x000a0b0c"));
    dialog->takeColorFrom(QColor(16, 32, 48));
    QCOMPARE(dialog->padColorText(), QString("0x102030"));
    QCOMPARE(services_->defaults.GetString(key::kPadColor), std::string("0x102030"));
    dialog->OK();
    QCOMPARE(task->outputOption()->nVideoPadColor, 0x102030);
    // The text is shown only: the colour travels on its own.
    auto again = Dialog(task);
    QCOMPARE(again->padColorText(), QString("0x00102030"));
    // White is written to the key behind the dialog's back. OK still stores 0x102030, which shows
    // that the record's colour is not parsed from this text.
    services_->defaults.SetString(key::kPadColor, "0xffffff");
    again->OK();
    QCOMPARE(task->outputOption()->nVideoPadColor, 0x102030);
  }

  // --- the transfer rules, one case each ---

  void aFlagIsOneExactlyWhenTheKeySaysOne() {
    // The flag and its number travel separately: with the key at 2 the flag becomes false, yet the
    // rate of 25 is stored all the same.
    MakeWindow();
    ConversionOption record = Shipped("mp4_h264.ini", "Same as Source");
    record.bVideoCustomFrameRate = true;
    record.nVideoCustomFrameRate = 25;
    const auto task = Job(record);
    auto dialog = Dialog(task);
    QCOMPARE(services_->defaults.GetInt(key::kFrameRate), 1);
    QCOMPARE(services_->defaults.GetDouble(key::kCustomFrameRate), 25.0);
    QVERIFY(dialog->Check(key::kFrameRate)->isChecked());
    // A key that holds 2 is not 1.
    services_->defaults.SetInt(key::kFrameRate, 2);
    dialog->OK();
    QCOMPARE(task->outputOption()->bVideoCustomFrameRate, false);
    QCOMPARE(task->outputOption()->nVideoCustomFrameRate, 25.0F);
  }

  void copiedValuesKeepTheirType() {
    MakeWindow();
    const auto task = Job(Busy());
    auto dialog = Dialog(task);
    // Floats as floats, integers as integers.
    QCOMPARE(static_cast<float>(services_->defaults.GetDouble(key::kCustomFrameRate)), 29.97F);
    QCOMPARE(services_->defaults.GetInt(key::kCustomWidth), 640);
    // Fields are found by their tag. As the checks below show, 5200 is the custom audio bit rate
    // and 7300 the top crop. 64.25 has an exact float value, and the crop goes through the integer
    // path.
    dialog->Field(5200)->setText("64.25");
    dialog->Field(7300)->setText("20");
    dialog->OK();
    QCOMPARE(task->outputOption()->nAudioCustomBitRate, 64.25F);
    QCOMPARE(task->outputOption()->nVideoCropTop, 20);
  }

  // The name means that the levels are read from their fields only when the advanced bit rate box
  // is checked. The first dialog leaves the box off, and the 7 typed there is dropped: the level
  // is still 0.1. The second one checks the box, and the 7 is stored.
  void theBitRateLevelsAreReadOnlyWhenAsked() {
    MakeWindow();
    const auto task = Job(Busy());
    {
      // The block ends the first dialog before the second opens, as both work on the same keys.
      auto dialog = Dialog(task);
      QVERIFY(!services_->defaults.GetBool(key::kAdvBitRate));
      dialog->Field(4400)->setText("7");
      dialog->OK();
      QCOMPARE(task->outputOption()->nVideoBitRateLevel, 0.1F);
    }
    auto dialog = Dialog(task);
    dialog->Check(key::kAdvBitRate)->setChecked(true);
    dialog->Field(4400)->setText("7");
    dialog->OK();
    QCOMPARE(task->outputOption()->nVideoBitRateLevel, 7.0F);
    // With the box checked all the levels are read back, so an untouched 1e-7 has to survive being
    // shown as text.
    QCOMPARE(task->outputOption()->nVideoBitRateLevel2, 1e-7F);
  }

  // Crop and pad are given opposite values, first on and off, then off and on. If the two boxes
  // were wired to each other's field, either half of the test would fail.
  void cropAndPadShowAsOnWhenTheRecordSaysSo() {
    MakeWindow();
    ConversionOption record = Shipped("mp4_h264.ini", "Same as Source");
    record.bVideoEnableCrop = true;
    const auto task = Job(record);
    auto dialog = Dialog(task);
    QVERIFY(services_->defaults.GetBool(key::kEnableCrop));
    QVERIFY(!services_->defaults.GetBool(key::kEnablePad));
    dialog->Check(key::kEnableCrop)->setChecked(false);
    dialog->Check(key::kEnablePad)->setChecked(true);
    dialog->OK();
    QCOMPARE(task->outputOption()->bVideoEnableCrop, false);
    QCOMPARE(task->outputOption()->bVideoEnablePad, true);
  }

  // Two kinds of combo are covered. For channels and aspect the index itself is stored, so index 6
  // gives 6 and index 1 gives 1. For the resize choice and the codecs the item's data is stored,
  // so the item is looked up with findData and its position does not matter.
  void theCombosGiveTheirIndexOrTheirItem() {
    MakeWindow();
    const auto task = Job(Shipped("mp4_h264.ini", "Same as Source"));
    auto dialog = Dialog(task);
    QCOMPARE(dialog->channelBox()->currentIndex(), 0);
    QCOMPARE(dialog->videoCodecBox()->currentData().toString(), QString("libx264"));
    QCOMPARE(dialog->videoCodecBox()->currentText(), QString("H.264 (x264)"));
    QCOMPARE(dialog->audioCodecBox()->currentData().toString(), QString("aac"));
    dialog->channelBox()->setCurrentIndex(6);
    dialog->Choice(key::kOptionResize)
        ->setCurrentIndex(dialog->Choice(key::kOptionResize)->findData(5));
    dialog->Choice(key::kOptionAspect)->setCurrentIndex(1);
    QCOMPARE(dialog->Choice(key::kDeinterlace)->currentText(), QString("Automatic"));
    dialog->Choice(key::kDeinterlace)->setCurrentIndex(2);
    // No size limit reads as such, not as a limit of 0 MB.
    QCOMPARE(dialog->Field(8100)->text(), QString());
    QCOMPARE(dialog->Field(8100)->placeholderText(), QString("No limit"));
    // The full codec list arrives some time after the dialog opens. Before that, findData("mpeg4")
    // could return -1 and the line below would clear the selection.
    QTRY_VERIFY(dialog->codecsLoaded());
    dialog->videoCodecBox()->setCurrentIndex(dialog->videoCodecBox()->findData("mpeg4"));
    dialog->OK();
    const ConversionOption& o = *task->outputOption();
    QCOMPARE(o.nAudioChannel, 6);
    QCOMPARE(o.nVideoRiszeOption, 5);
    QCOMPARE(o.nAspect, 1);
    QCOMPARE(o.nDeinterlace, kDeinterlaceOff);
    // The empty size limit field goes back into the record as 0.
    QCOMPARE(o.nSizeLimitMB, 0);
    QCOMPARE(std::string(FieldText(o.cVideoCodec)), std::string("mpeg4"));
  }

  // Passing a size by its common name on the way to another (typing "320"
  // passes "360p") leaves Fit as it was; a Fit chosen meanwhile stays.
  void aNamedSizeGivesFitBackWhenLeft() {
    MakeWindow();
    const auto task = Job(Shipped("mp4_h264.ini", "Same as Source"));
    auto dialog = Dialog(task);
    QComboBox* size = dialog->Choice(key::kOptionResize);
    QComboBox* fit = dialog->Choice(key::kSizeFit);
    // The first round: Fit is 0, 360p sets it to 1, and leaving 360p for 320x240 puts the 0 back.
    // The second: 720p is chosen, the user sets Fit to 2 by hand, and leaving 720p keeps the 2,
    // because it is no longer the value the named size had set.
    fit->setCurrentIndex(0);
    size->setCurrentIndex(size->findData(15));  // 360p
    QCOMPARE(fit->currentIndex(), 1);
    size->setCurrentIndex(size->findData(5));  // 320x240
    QCOMPARE(fit->currentIndex(), 0);
    size->setCurrentIndex(size->findData(13));  // 720p
    fit->setCurrentIndex(2);
    size->setCurrentIndex(size->findData(5));
    QCOMPARE(fit->currentIndex(), 2);
    dialog->OK();
    QCOMPARE(task->outputOption()->nVideoSizeFit, 2);
    QCOMPARE(task->outputOption()->nVideoRiszeOption, 5);
  }

  // Leading blanks are skipped and reading stops at the first character that does not belong to a
  // number, so " 12.9px" gives 12, cut and not rounded. An integer too large stops at 2147483647,
  // whereas a float out of range, 1e999, gives 0 and not infinity, which would otherwise end up in
  // the record.
  void textThatIsNoNumberStoresZero() {
    QCOMPARE(FieldIntValue("640"), 640);
    QCOMPARE(FieldIntValue(" 12.9px"), 12);
    QCOMPARE(FieldIntValue("abc"), 0);
    QCOMPARE(FieldIntValue(""), 0);
    QCOMPARE(FieldIntValue("-8"), -8);
    QCOMPARE(FieldIntValue("99999999999"), 2147483647);
    QCOMPARE(FieldFloatValue("29.97 fps"), 29.97);
    QCOMPARE(FieldFloatValue("x1"), 0.0);
    QCOMPARE(FieldFloatValue("1e999"), 0.0);
    // Tags without a key change nothing.
    QVERIFY(KeyForTag(4700) == nullptr);
    QCOMPARE(KeyForTag(6100)->key, key::kCustomWidth);
  }

  // --- typing, through the window's command ---

  void typingWithoutLeavingTheFieldCountsOnOK() {
    // Goes through the real menu command and its modal dialog, unlike the tests that use Dialog().
    // The point is that a number counts as soon as it is typed, even if OK comes while the field
    // still has the focus.
    ConverterWindow& w = MakeWindow();
    const auto task = Job(Shipped("mp4_h264.ini", "Same as Source"));
    w.resize(760, 500);  // within the offscreen screen, which keeps the dialog on it
    w.move(0, 0);
    w.show();
    QAction* options = w.Command(command_tag::kMenuOptions);
    QVERIFY(options);
    w.UpdateCommands();
    QVERIFY(options->isEnabled());
    // A failed QVERIFY inside the lambda leaves only the lambda, so the last thing it does is to
    // set `ran`. The check after trigger() then also notices a dialog that never opened.
    bool ran = false;
    WithNextDialog([&](OptionsDialog* dialog) {
      // Centred on the converter window (across: the screen is too low for
      // it to be centred upwards), or kept on a screen it is as wide as.
      QVERIFY2(
          std::abs(dialog->frameGeometry().center().x() - w.frameGeometry().center().x()) <= 10 ||
              dialog->frameGeometry().width() >= dialog->screen()->availableGeometry().width() - 20,
          qPrintable(QString("%1 wide at %2").arg(dialog->width()).arg(dialog->x())));
      // The width is asked for only with a custom size.
      QVERIFY(!dialog->Field(6100)->isEnabled());
      dialog->Choice(key::kOptionResize)
          ->setCurrentIndex(dialog->Choice(key::kOptionResize)->findData(9));
      QLineEdit* width = dialog->Field(6100);
      QVERIFY(width->isEnabled());
      width->setFocus();
      width->selectAll();
      // editingFinished is emitted on Return or when the field loses the focus. The spy proves
      // that neither happened, so the 640 in the key and in the command came from the typing
      // alone.
      QSignalSpy finished(width, &QLineEdit::editingFinished);
      QTest::keyClicks(width, "640");
      QCOMPARE(services_->defaults.GetInt(key::kCustomWidth), 640);
      // Only the width was typed; the height is still 0, hence 640x0.
      QVERIFY(dialog->commandText().contains("-s 640x0"));
      QCOMPARE(finished.count(), 0);  // the field is still being edited
      dialog->OK();
      ran = true;
    });
    // Does not return until the dialog is closed; the function handed to WithNextDialog runs
    // inside this call.
    options->trigger();
    QVERIFY(ran);
    QCOMPARE(task->outputOption()->nVideoCustomSizeX, 640);
    QCOMPARE(task->outputOption()->nVideoRiszeOption, 9);
  }

  void cancelLeavesTheRecordAsItWas() {
    ConverterWindow& w = MakeWindow();
    const ConversionOption record = Busy();
    const auto task = Job(record);
    w.show();
    // One control of each kind is changed, a text field, a check box, a combo and the colour, so
    // each way of storing a value is seen to leave the record alone until OK.
    WithNextDialog([&](OptionsDialog* dialog) {
      dialog->Field(6100)->setText("1");
      dialog->Check(key::kDisableAudio)->setChecked(false);
      dialog->channelBox()->setCurrentIndex(1);
      dialog->takeColorFrom(Qt::red);
      // Escape closes the dialog as a user would; the Cancel method is tried further down.
      QTest::keyClick(dialog, Qt::Key_Escape);
    });
    w.Command(command_tag::kMenuOptions)->trigger();
    QVERIFY(Differences(*task->outputOption(), record).isEmpty());
    // What was typed and cancelled stays in the keys, but the next dialog
    // shows the record again.
    QCOMPARE(services_->defaults.GetInt(key::kCustomWidth), 1);
    auto dialog = Dialog(task);
    QCOMPARE(dialog->Field(6100)->text(), QString("640"));
    QCOMPARE(dialog->channelBox()->currentIndex(), 6);
    dialog->Cancel();
    QCOMPARE(dialog->result(), OptionsDialog::kCancel);
    QVERIFY(Differences(*task->outputOption(), record).isEmpty());
  }

  // --- the codec lists ---

  // Three containers: every encoder offered opens here, a job's own codec
  // stays first even when it does not, and no hardware or picture codec is
  // offered.
  void theCodecListsHoldEncodersThatOpenAndTheJobsOwn_data() {
    // In the first row the job's own codec has a name the offered list must not contain, "_qsv",
    // so it can only be there because the job has it. `expected` is a different encoder that has
    // to be offered for the container.
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("expected");
    QTest::newRow("mp4") << "mp4_h264.ini"
                         << "h264_qsv"
                         << "libx264";
    QTest::newRow("matroska") << "mkv_h265.ini"
                              << "libx265"
                              << "libsvtav1";
    QTest::newRow("webm") << "webm_vp9.ini"
                          << "libvpx-vp9"
                          << "libsvtav1";
  }
  void theCodecListsHoldEncodersThatOpenAndTheJobsOwn() {
    QFETCH(QString, profile);
    QFETCH(QString, own);
    QFETCH(QString, expected);
    MakeWindow();
    ConversionOption record = Shipped(profile.toStdString().c_str(), "Same as Source");
    Put(record.cVideoCodec, own.toStdString().c_str());
    const auto task = Job(record);
    auto dialog = Dialog(task);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->codecsLoaded(), 30000);
    QComboBox* box = dialog->videoCodecBox();
    QStringList names;
    for (int i = 0; i < box->count(); ++i) names << box->itemData(i).toString();
    // value() gives an empty string past the end, so a list that is too short fails the comparison
    // and does not stop the program.
    QCOMPARE(names.value(0), QString("auto"));
    QCOMPARE(names.value(1), own);  // the job's own, first after "auto"
    QCOMPARE(box->currentData().toString(), own);
    QVERIFY2(names.contains(expected), qPrintable(names.join(' ')));
    // Skips "auto", which is no encoder, and the job's own codec, which is allowed not to open
    // here.
    for (const QString& name : names.mid(2)) {
      QVERIFY2(encoders::Opens(name.toStdString()), qPrintable(name));
      for (const char* no : {"_qsv", "_omx", "_vaapi", "_nvenc", "png", "vc2", "jpeg2000"})
        QVERIFY2(!name.contains(no), qPrintable(name));
    }
    // removeDuplicates returns how many entries it took out, so 0 means that the job's own codec
    // was not listed a second time among the offered ones.
    QCOMPARE(names.removeDuplicates(), 0);
    for (QComboBox* audio : {dialog->audioCodecBox()}) {
      for (int i = 1; i < audio->count(); ++i) {
        const std::string name = audio->itemData(i).toString().toStdString();
        // Index 1 is the job's own codec, kept whether it opens or not; the ones after it have to
        // open.
        QVERIFY2(i == 1 || encoders::Opens(name), name.c_str());
      }
    }
  }

  // The slider stands for the profile's -crf, and goes back into its words.
  void theQualitySliderMapsToTheEncodersOption() {
    // A slider position is not the option's value, so the test converts in both directions with
    // the encoder's scale. The profile's CRF of 21 becomes a position, 18 is set through
    // SliderFromQuality, and after OK both the record and a new dialog give 18 again.
    MakeWindow();
    const ConversionOption record = Shipped("mp4_h264.ini", "Same as Source");
    QCOMPARE(ProfileQuality(record), 21);
    const auto task = Job(record);
    {
      auto dialog = Dialog(task);
      QVERIFY(dialog->qualityShown());
      QVERIFY(dialog->Field(4300)->isHidden());
      const encoders::QualityScale scale = encoders::QualityOf("libx264");
      QCOMPARE(QualityFromSlider(scale, dialog->qualitySlider()->value()), 21);
      // With constant quality there is no bit rate to pass, and a zero rate must not appear in the
      // command.
      QVERIFY(!dialog->commandText().contains("-b 0k"));
      // Toward "better picture": a lower CRF.
      dialog->qualitySlider()->setValue(SliderFromQuality(scale, 18));
      QVERIFY(dialog->commandText().contains("-crf 18"));
      dialog->OK();
    }
    QCOMPARE(ProfileQuality(*task->outputOption()), 18);
    auto again = Dialog(task);
    QCOMPARE(QualityFromSlider(encoders::QualityOf("libx264"), again->qualitySlider()->value()),
             18);
    // Another encoder: its own option and scale, at the same place.
    QTRY_VERIFY_WITH_TIMEOUT(again->codecsLoaded(), 30000);
    // Changing the encoder must replace the option as well as the codec: mpeg4 takes -qscale, and
    // no -crf may be left over from x264.
    again->videoCodecBox()->setCurrentIndex(again->videoCodecBox()->findData("mpeg4"));
    QVERIFY(again->commandText().contains("-qscale "));
    QVERIFY(!again->commandText().contains("-crf"));
  }

  void theSummaryReadsAsAPersonSaysIt_data() {
    QTest::addColumn<int>("which");
    // The sizes can be worked out by hand. Bit rates: 1500 + 160 kbit/s for 120 s is 199200 kbit,
    // or 24.9 MB, shown as 25. Sampled: 40000 bytes a second for 100 s is 4.0 MB, with no audio
    // added on top. No video: 128 kbit/s for 60 s is 960 KB.
    QTest::addColumn<QString>("expected");
    QTest::newRow("bit rates")
        << 0 << "MP4 · H.264 1280×720 30 fps 1500 kbit/s · AAC stereo 160 kbit/s · about 25 MB";
    QTest::newRow("constant quality, sampled")
        << 1 << "MKV · H.264 1920×1080 25 fps · AAC 5.1 192 kbit/s · about 4.0 MB";
    QTest::newRow("no video") << 2 << "MP3 · no video · MP3 stereo 128 kbit/s · about 960 KB";
  }
  void theSummaryReadsAsAPersonSaysIt() {
    QFETCH(int, which);
    QFETCH(QString, expected);
    ConversionOption o{};
    SummaryFacts facts;
    if (which == 0) {
      o = Shipped("mp4_h264.ini", "Same as Source");
      // Replaces the profile's parameters, and with them its -crf, so the custom bit rate decides
      // the size.
      std::snprintf(o.Para, sizeof o.Para, "-f mp4");
      o.bVideoCustomBitRate = true;
      o.nVideoCustomBitRate = 1500;
      o.nAudioCustomBitRate = 160;
      o.nAudioChannel = 2;
      // 13 is 720p, so the 640 by 360 source is described as 1280×720.
      o.nVideoRiszeOption = 13;
      facts.source_fps = 30;
    } else if (which == 1) {
      o = Shipped("mkv_h264.ini", "Same as Source");
      o.nSourceChannels = 6;
      o.nSourceWidth = 1920;
      o.nSourceHeight = 1080;
      facts.source_fps = 25;
      facts.sampled_bytes_per_second = 40000;
    } else {
      // The profile's quality says 320 kbit/s; the custom rate of 128 set below has to win in the
      // text.
      o = Shipped("mp3.ini", "High Quality (320 kbit/s)");
      o.bDisableVideo = true;
      o.bAudioCustomBitRate = true;
      o.nAudioCustomBitRate = 128;
      o.nAudioChannel = 2;
    }
    // 120 s for the first case and 100 s for the second; the next line sets 60 s for the third.
    o.fSourceDuration = 60 + (which == 0 ? 60 : 40);
    if (which == 2) o.fSourceDuration = 60;
    QCOMPARE(QString::fromStdString(SummaryText(o, facts)), expected);
  }

  void theCommandIsQuotedAndBrokenOnlyBetweenArguments() {
    // The first path holds a space and an apostrophe. A shell has no escape inside single quotes,
    // so the quote is closed, \' is written and a new quote is opened: 'my film'\''s.mkv'.
    const std::vector<std::string> args = {
        "vantello-transcode", "-i", "/in/my film's.mkv", "-f", "mp4", "-crf", "21", "-vol", "256",
        "/out/a b.mp4"};
    QCOMPARE(QString::fromStdString(CommandLineText(args)),
             QString("vantello-transcode -i '/in/my film'\\''s.mkv' -f mp4 -crf 21 -vol 256 "
                     "'/out/a b.mp4'"));
    const QString wrapped = QString::fromStdString(WrappedCommandLineText(args, 40));
    const QStringList lines = wrapped.split('\n');
    QVERIFY(lines.size() > 1);
    // Each line but the last ends in a backslash, so the wrapped text can still be pasted into a
    // shell as one command.
    for (int i = 0; i + 1 < lines.size(); ++i) QVERIFY(lines[i].endsWith(" \\"));
    // Joined again, the lines are the one-line command.
    QString joined = wrapped;
    // Undoes a break exactly, that is a backslash, a line end and two blanks of indentation. A
    // break inside a quoted path would not give the one-line command back.
    joined.replace(" \\\n  ", " ");
    QCOMPARE(joined, QString::fromStdString(CommandLineText(args)));
    // An option stays on one line with its value, and the quoted path is not broken at the blank
    // inside it.
    QVERIFY(wrapped.contains("-crf 21"));
    QVERIFY(wrapped.contains("-i '/in/my film'\\''s.mkv'"));
  }

  // The dialog fits a 1366x768 screen at scale 1 and a 1600x900 screen at
  // scale 2 (800x450 device-independent pixels), OK and Cancel on it.
  void theDialogFitsSmallScreens_data() {
    QTest::addColumn<QSize>("screen");
    QTest::newRow("1366x768 at scale 1") << QSize(1366, 768);
    QTest::newRow("1600x900 at scale 2") << QSize(800, 450);
  }
  void theDialogFitsSmallScreens() {
    QFETCH(QSize, screen);
    MakeWindow();
    ConversionOption record = Shipped("mp4_h264.ini", "Same as Source");
    const auto task = Job(record);
    auto dialog = Dialog(task);
    // The size limit plays the small screen, less 16 by 46 pixels: 1350 by 722 in the first row
    // and 784 by 404 in the second. It is set before FitScreen, so that the dialog arranges itself
    // within it.
    dialog->setMaximumSize(screen - QSize(16, 46));
    dialog->FitScreen();
    dialog->resize(dialog->size().boundedTo(screen - QSize(16, 46)));
    // Lets the layout catch up with the new size; the button positions read below would otherwise
    // be the old ones.
    QCoreApplication::processEvents();
    QVERIFY(dialog->width() <= screen.width() && dialog->height() <= screen.height());
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    const QRect ok = buttons->button(QDialogButtonBox::Ok)->geometry();
    // geometry() is relative to the button's parent, the button box, so the corner is mapped to
    // the dialog before it is compared with the dialog's size.
    const QPoint bottom = buttons->mapTo(dialog.get(), ok.bottomRight());
    QVERIFY2(bottom.y() < dialog->height() && bottom.x() < dialog->width(),
             qPrintable(QString("%1,%2 in %3x%4")
                            .arg(bottom.x())
                            .arg(bottom.y())
                            .arg(dialog->width())
                            .arg(dialog->height())));
    // A button within the dialog's bounds can still be clipped by a parent or covered by another
    // widget; its visible region is then empty.
    QVERIFY(!buttons->button(QDialogButtonBox::Ok)->visibleRegion().isEmpty());
    QVERIFY(!buttons->button(QDialogButtonBox::Cancel)->visibleRegion().isEmpty());
  }

  void aCodecThatIsNotOfferedIsKept() {
    MakeWindow();
    ConversionOption record = Shipped("mp4_h264.ini", "Same as Source");
    Put(record.cVideoCodec, "nosuchencoder");
    Put(record.cAudioCodec, "");
    const auto task = Job(record);
    auto dialog = Dialog(task);
    // Neither box has a selection that stands for another codec.
    dialog->videoCodecBox()->setCurrentIndex(-1);
    QCOMPARE(dialog->audioCodecBox()->currentIndex(), -1);
    dialog->OK();
    QCOMPARE(std::string(FieldText(task->outputOption()->cVideoCodec)),
             std::string("nosuchencoder"));
    QCOMPARE(std::string(FieldText(task->outputOption()->cAudioCodec)), std::string());
  }

  // --- the command line ---

  void theShownCommandIsTheOneTheConversionRuns() {
    ConverterWindow& w = MakeWindow();
    const auto task = Job(Shipped("mp4_h264.ini", "Same as Source"));
    std::mutex mutex;
    std::vector<std::string> ran;
    SetConversionEngine([&](int argc, const char* const* argv, ProgressCallback) {
      std::lock_guard lock(mutex);
      ran.assign(argv, argv + argc);
    });
    QString shown;
    {
      auto dialog = Dialog(task);
      const QString before = dialog->commandText();
      dialog->Choice(key::kOptionResize)
          ->setCurrentIndex(dialog->Choice(key::kOptionResize)->findData(5));
      // The rate typed in field 4100 is used once its box is checked, and it is written with three
      // decimals: 12.5 becomes 12.500.
      dialog->Field(4100)->setText("12.5");
      dialog->Check(key::kFrameRate)->setChecked(true);
      shown = dialog->commandText();
      QVERIFY(shown != before);
      QVERIFY(shown.contains("-r 12.500"));
      QVERIFY(shown.contains("-s 320x240"));
      dialog->OK();
    }
    // Whatever the worker makes of a run that wrote nothing is answered.
    auto* closer = new QTimer(this);
    // A message box would wait for an answer nobody gives and the controller would not become
    // idle, so every 10 ms an open one is dismissed.
    connect(closer, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
    });
    closer->start(10);
    // Built from the stored record after OK, and compared with the text the dialog showed before
    // OK, so showing and storing have to agree.
    const std::vector<std::string> planned =
        PlannedArguments(w.controller(), *task, task->OptionSnapshot());
    QCOMPARE(QString::fromStdString(CommandLineText(planned)), shown);
    w.controller().StartConvert();
    QTRY_VERIFY_WITH_TIMEOUT(w.controller().IsIdle(), 20000);
    delete closer;
    // The engine refers to this function's local variables, so it is taken out before they go.
    SetConversionEngine(nullptr);
    // The same words; the paths reach the libraries as file: paths, and the
    // output is written under its temporary name first, over the empty file
    // the job made to take that name (-y).
    std::vector<std::string> expected = planned;
    // Right after the program's name, which is argument 0. The output path is the last argument,
    // and the source is found by its full name.
    expected.insert(expected.begin() + 1, "-y");
    const auto source = std::find(expected.begin(), expected.end(), task->fullName());
    QVERIFY(source != expected.end());
    *source = "file:" + *source;
    expected.back() = "file:" + TemporaryOutputName(expected.back());
    std::lock_guard lock(mutex);
    QCOMPARE(ran, expected);
  }

  void aRunningJobKeepsItsSettingsAndItsNextRunTakesTheNewOnes() {
    ConverterWindow& w = MakeWindow();
    const auto task = Job(Shipped("mp4_h264.ini", "Same as Source"));
    std::mutex mutex;
    std::condition_variable wake;
    bool open = false;
    std::vector<std::vector<std::string>> runs;
    // The engine records its arguments and then waits until `open` is set, which keeps the first
    // run going for as long as the test needs. Later runs find `open` set already and pass
    // straight through.
    SetConversionEngine([&](int argc, const char* const* argv, ProgressCallback) {
      std::unique_lock lock(mutex);
      runs.emplace_back(argv, argv + argc);
      wake.wait(lock, [&] { return open; });
    });
    // A failed check returns from the test at once, and the destructor still opens the gate, so
    // the worker does not wait for ever. Releasing twice, by hand and then by the destructor, only
    // sets the same flag again.
    struct Release {
      std::function<void()> release;
      ~Release() { release(); }
    } release{[&] {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      wake.notify_all();
    }};
    // Takes the lock because the worker may be adding a run at the same moment.
    const auto run_count = [&] {
      std::lock_guard lock(mutex);
      return runs.size();
    };
    w.controller().StartConvert();
    QTRY_COMPARE_WITH_TIMEOUT(run_count(), std::size_t{1}, 10000);
    QVERIFY(task->isRunning());
    w.UpdateCommands();
    QVERIFY(w.Command(command_tag::kMenuOptions)->isEnabled());
    {
      auto dialog = Dialog(task);
      QVERIFY(dialog->findChild<QLabel*>("runningNote"));
      dialog->Choice(key::kOptionResize)
          ->setCurrentIndex(dialog->Choice(key::kOptionResize)->findData(5));
      dialog->OK();
    }
    // The record has the new size while the first run is still held in the engine with its old
    // arguments.
    QCOMPARE(task->outputOption()->nVideoRiszeOption, 5);
    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(w.controller().IsIdle(), 20000);
    // Converted again, the job takes the new size.
    task->setBForConvert(true);
    w.controller().StartConvert();
    QTRY_VERIFY_WITH_TIMEOUT(w.controller().IsIdle(), 20000);
    SetConversionEngine(nullptr);
    // Read without the lock, since the controller is idle and no worker adds a run any more. The
    // first run has no -s at all, the second has 320x240.
    QCOMPARE(runs.size(), std::size_t{2});
    QVERIFY(std::find(runs[0].begin(), runs[0].end(), "-s") == runs[0].end());
    QVERIFY(std::find(runs[1].begin(), runs[1].end(), "320x240") != runs[1].end());
  }

  // --- remembering ---

  void theWindowRemembersItsChoicesAcrossStarts() {
    // Declared outside the block because the folder has to exist still when the second window
    // starts; a remembered folder that is gone is not taken up, as the next test shows.
    TempDir elsewhere;
    {
      ConverterWindow& w = MakeWindow(false);
      // First start: the launch defaults.
      QCOMPARE(w.controller().profileMenu().current().title,
               std::string("MP4 Video (H.264 + AAC)"));
      QCOMPARE(w.controller().currentQuality(), std::string("Same as Source"));
      const ProfileMenuItem* mkv = nullptr;
      for (const auto& group : w.controller().profileMenu().items())
        for (const auto& entry : group.submenu)
          if (entry.profile_path.ends_with("/mkv_h264.ini")) mkv = &entry;
      QVERIFY(mkv);
      // Passes a copy, because `mkv` points into the controller's own menu.
      w.controller().SelectOutputProfile(ProfileMenuItem(*mkv));
      w.controller().updateSelectItemQuality("720p (HD)");
      w.qualityBox().SelectQuality("720p (HD)");
      w.controller().SetDestination(elsewhere.path().string());
      w.show();
      w.resize(700, 420);
      w.move(30, 40);
      // The name column stretches; the others keep what the user gave them.
      w.table().horizontalHeader()->resizeSection(2, 333);
      // Closed as a user would close it, before the second MakeWindow destroys it.
      QVERIFY(w.close());
    }
    // Only the settings connect the two windows. init() clears them between tests, not here.
    ConverterWindow& again = MakeWindow(false);
    QCOMPARE(again.controller().profileMenu().current().profile_path,
             ProfileFolder() + "mkv_h264.ini");
    QCOMPARE(again.controller().currentQuality(), std::string("720p (HD)"));
    QCOMPARE(again.qualityBox().currentText(), QString("720p (HD)"));
    QCOMPARE(again.controller().destination(), elsewhere.path().string());
    QCOMPARE(again.size(), QSize(700, 420));
    QCOMPARE(again.table().horizontalHeader()->sectionSize(2), 333);
    // A new file gets the remembered choice.
    const auto task = Job(ConversionOption{});
    QCOMPARE(task->quality(), std::string("720p (HD)"));
  }

  void rememberedValuesThatNoLongerFitAreLeftAside() {
    // The unusable values are written before the window is made, since it takes up its remembered
    // choices while it is built. Each one has to be dropped in favour of the default without
    // stopping the start, the column widths "x,-5" included: one is no number, the other is
    // negative.
    QtUserDefaults defaults;
    defaults.SetString(remembered_key::kProfileFile, "gone.ini");
    defaults.SetString(remembered_key::kQuality, "Nonsense");
    defaults.SetString(remembered_key::kDestination, "/nonexistent/folder");
    defaults.SetString(remembered_key::kColumnWidths, "x,-5");
    ConverterWindow& w = MakeWindow(false);
    QCOMPARE(w.controller().profileMenu().current().title, std::string("MP4 Video (H.264 + AAC)"));
    QCOMPARE(w.controller().currentQuality(), std::string("Same as Source"));
    // Checks only that the missing folder was not taken, because the default depends on the
    // machine.
    QVERIFY(w.controller().destination() != "/nonexistent/folder");
  }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included after the
// class because Q_OBJECT is used in a source file and not in a header.
QTEST_MAIN(OptionsDialogTest)
#include "options_dialog_test.moc"
