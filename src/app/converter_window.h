// The converter window: the toolbar and menus with the converter's
// commands, the profile and quality pop-ups, the source list, the
// destination, the total progress, and the media property window. A thin
// front end over ConvertController, which holds the logic.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop_notifier.h"
#include "converter_ui/convert_controller.h"
#include "converter_ui/queue_store.h"
#include "toolkit/qt/qt_toolkit.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QTableView;
class ProfileButton;
class QualityBox;
class TaskTableModel;
class PropertyWindow;
class LogWindow;

// The commands' numeric tags: toolbar items 1-8, menu items 100-213. The
// enabling of a command follows its tags (ConvertController::validate*).
namespace command_tag {
// toolbar
inline constexpr int kToolAdd = 1;
inline constexpr int kToolRemove = 2;
inline constexpr int kToolStart = 3;
inline constexpr int kToolPause = 4;
inline constexpr int kToolStop = 5;
inline constexpr int kToolDestination = 6;
inline constexpr int kToolClear = 7;
inline constexpr int kToolApplyToAll = 8;
inline constexpr int kToolAddFolder = 9;
// menus
inline constexpr int kMenuRemove = 100;
inline constexpr int kMenuClear = 101;
inline constexpr int kMenuCheckAll = 102;
inline constexpr int kMenuUncheckAll = 103;
inline constexpr int kMenuCheckSelected = 104;
inline constexpr int kMenuUncheckSelected = 105;
inline constexpr int kMenuSelectAll = 106;
inline constexpr int kMenuSelectNone = 107;
inline constexpr int kMenuAdd = 200;
inline constexpr int kMenuApplyToAll = 201;
inline constexpr int kMenuStart = 203;
inline constexpr int kMenuPause = 204;
inline constexpr int kMenuStop = 205;
inline constexpr int kMenuProperties = 206;
inline constexpr int kMenuPlaySource = 207;
inline constexpr int kMenuPlayOutput = 208;
// The options of the first selected job; enabled whenever a job is selected,
// also during a run (a running job keeps the settings it started with).
inline constexpr int kMenuOptions = 210;
inline constexpr int kMenuDestination = 213;
// Enabled as Add Files is.
inline constexpr int kMenuAddFolder = 214;
// The first selected job's log; enabled while that log file exists.
inline constexpr int kMenuShowLog = 215;
inline constexpr int kNone = 0;  // always enabled (quit, open destination, help)
}  // namespace command_tag

// The toolkit services of the desktop application.
struct QtServices {
  QtAlerts alerts;
  QtOpenPanels panels;
  LocalFileSystem files;
  QtWorkspace workspace;
  // The options dialog's exchange area, and what the window remembers.
  QtUserDefaults defaults;
  PlayerHost* player = nullptr;  // the player window, for the play commands
  // Runs the conversions: worker processes when none is given.
  JobLauncher* launcher = nullptr;
  // The jobs' logs (the user's state folder when empty; "-": none).
  std::string log_folder;
};

// The source list's progress column keeps this width.
inline constexpr int kProgressColumnWidth = 120;

// The preference "Conversions at Once", 1 to the number of cores.
inline constexpr const char* kJobsAtOnceKey = "converter/jobsAtOnce";
inline constexpr const char* kKeepSourceDatesKey = "converter/keepSourceDates";

class ConverterWindow : public QMainWindow, public ConverterView {
  Q_OBJECT
 public:
  // `profile_folder` ends in '/'. Without a destination the user's videos
  // folder is used (made when missing). With a queue file the list is
  // restored from it and saved to it on every change.
  ConverterWindow(QtServices& services, const std::string& profile_folder,
                  const std::string& destination = {}, const std::string& queue_file = {});
  ~ConverterWindow() override;

  ConvertController& controller() { return *controller_; }
  TaskTableModel& model() { return *model_; }
  QTableView& table() { return *table_; }
  ProfileButton& profileButton() { return *profile_button_; }
  QualityBox& qualityBox() { return *quality_box_; }
  PropertyWindow& propertyWindow() { return *property_window_; }
  QProgressBar& totalProgress() { return *total_progress_; }
  QLabel& totalPercent() { return *total_percent_; }
  QLabel& timeLeft() { return *time_left_; }
  // The notice of the last run's end, in the status bar (hidden until then).
  QWidget& runNotice() { return *run_notice_; }
  QLabel& runNoticeText() { return *run_notice_text_; }
  // The open log window of the log file `path`, or null.
  LogWindow* LogWindowOf(const std::string& path) const;
  DesktopNotifier& notifier() { return notifier_; }
  // The action that carries `tag` (a toolbar or a menu tag), or null.
  QAction* Command(int tag) const;

  // Probes `paths` off the interface thread and adds the files in the order
  // given, each as its probe ends. Folders are walked for their files. The
  // paths given are one batch: a file already listed selects its row; files
  // that are not video or audio are skipped and told in one line of the
  // status bar once the batch is in (one file given alone is refused with
  // an alert).
  void AddFiles(const std::vector<std::string>& paths, bool dropped);
  // Whether files given to AddFiles are still being probed.
  bool Probing() const;

  // Enables every command by its tags.
  void UpdateCommands();

  // Saves the list to the queue file now (when it changed), and waits until
  // it is on the disk; false when it could not be written. The window saves
  // by itself after every change.
  bool SaveQueueNow();

  // Stops a running conversion without asking and waits for its worker,
  // answering any alert it waits in. Called from inside an alert's own
  // event loop it cannot wait (the worker's answer is only delivered once
  // that loop ends): it closes the alert, stops, and answers false.
  bool StopAndJoin();

  // The application's one quit path: the Quit command and closing this
  // window call `quit` instead of closing.
  void SetQuitHandler(std::function<void()> quit) { quit_ = std::move(quit); }
  // Part of the quit path: asks while a conversion runs (when `ask`), then
  // stops it and waits for its worker. kLater: asked from inside an alert's
  // event loop, ask again once it has ended.
  enum class QuitAnswer { kQuit, kCancel, kLater };
  QuitAnswer ConfirmQuit(bool ask = true);
  // The quit path has decided: the window closes without asking again.
  void CloseForQuit() {
    quit_confirmed_ = true;
    close();
  }

  // --- ConverterView ---
  void setProgress(double percent) override;
  void setTotalPercentText(const std::string& text) override;
  void reloadList() override;
  void startProgressAnimation() override {}
  void stopProgressAnimation() override {}
  void setDestinationText(const std::string& folder) override;
  void setQualities(const std::vector<std::string>& qualities) override;
  void selectQuality(const std::string& quality) override;
  void showCurrentProfile(const ProfileMenuItem& current) override;
  void bringToFront() override;
  void showProperties(const PropertyTexts& texts) override;
  void commandsChanged() override;
  void setTimeLeftText(const std::string& text) override;
  void runFinished(const RunSummary& summary) override;
  void showSkippedFiles(const std::string& text) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* MakeCommand(const QString& text, const std::string& image, int tool_tag, int menu_tag,
                       void (ConverterWindow::*slot)());
  void BuildMenusAndToolbar();
  QMenu* BuildJobsAtOnceMenu();
  void BuildCentre();
  void SelectionChanged();
  void ShowContextMenu(const QPoint& at);
  void ProbeLoop();
  struct Pending;
  void ProbeFinished(const Pending& added, const std::shared_ptr<const MediaProbe>& probe);
  // The profile, quality, destination, geometry and column widths of the
  // last run, when there was one.
  void RestoreRemembered(bool destination_given);
  void Remember();
  void RestoreQueue();
  // Saves once the events of this turn are handled: a burst of changes is
  // one write.
  void ScheduleSave();
  void SaveQueue();

  // Command bodies.
  void OnAdd();
  void OnAddFolder();
  void OnShowLog();
  void OnRemove();
  void OnClear();
  void OnStart();
  void OnPause();
  void OnStop();
  void OnDestination();
  void OnOpenDestination();
  void OnApplyToAll();
  void OnCheckAll();
  void OnUncheckAll();
  void OnCheckSelected();
  void OnUncheckSelected();
  void OnSelectAll();
  void OnSelectNone();
  void OnProperties();
  void OnOptions();
  void OnHelp();
  void OnAbout();
  void OnUndoClear();
  // Takes the destination as typed ("~" for the home folder) when it
  // differs from the current one; the problem with it, empty when none.
  std::string ApplyTypedDestination();
  // What keeps the destination from taking the outputs (it is created when
  // missing), empty when nothing does.
  std::string DestinationProblem();
  void OnPlaySource();
  void OnPlayOutput();
  void OnQuit();

  QtServices& services_;
  std::string profile_folder_;
  // Work the probe thread and the conversion workers post to this window:
  // dropped once the window is gone.
  QtInterfaceThread ui_{this};
  std::unique_ptr<ConvertController> controller_;
  TaskTableModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  ProfileButton* profile_button_ = nullptr;
  QualityBox* quality_box_ = nullptr;
  QLineEdit* destination_ = nullptr;
  QProgressBar* total_progress_ = nullptr;
  QLabel* total_percent_ = nullptr;
  QLabel* time_left_ = nullptr;
  QWidget* run_notice_ = nullptr;
  QLabel* run_notice_text_ = nullptr;
  PropertyWindow* property_window_ = nullptr;
  // The open log windows by their log file's path; each deletes itself when
  // closed.
  std::map<std::string, QPointer<LogWindow>> log_windows_;
  DesktopNotifier notifier_;
  QMenu* context_menu_ = nullptr;
  struct Tags {
    int tool, menu;
  };
  std::map<QAction*, Tags> commands_;
  QAction* start_ = nullptr;       // reads "Resume" while paused
  QAction* pause_ = nullptr;       // checked while paused
  QAction* undo_clear_ = nullptr;  // enabled while the last clear can be undone
  bool closing_ = false;
  std::function<void()> quit_;
  bool quit_confirmed_ = false;
  std::unique_ptr<QueueStore> queue_store_;  // null without a queue file
  QString save_problem_;                     // why the list cannot be saved; empty while it can
  bool save_scheduled_ = false;

  // The probe thread: files waiting to be probed, in order.
  struct Pending {
    std::string path;
    bool dropped;
    std::shared_ptr<SourceBatch> batch;  // used on the interface thread only
  };
  mutable std::mutex probe_mutex_;  // guards the three members below
  std::condition_variable probe_wake_;
  std::deque<Pending> probe_queue_;
  bool probe_quit_ = false;
  int probes_in_flight_ = 0;  // queued or being probed, not yet added (interface thread reads)
  std::thread probe_thread_;
};
