/*
 * Builds the converter's main window, turns user actions into controller calls and shows on the
 * widgets what the controller reports back. Added paths are expanded into files and queued for one
 * probe thread, which posts each result to the window's thread, where the file joins the list.
 * UpdateCommands derives the state of the commands from the controller, so handlers that change
 * the run call it afterwards. With a queue file, list changes schedule a save. Once closing_ is
 * set, late probe results and scheduled saves are dropped while the running job is stopped and
 * waited for.
 */
#include "app/converter_window.h"

#include <unistd.h>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/converter_widgets.h"
#include "app/help_and_about.h"
#include "app/log_window.h"
#include "app/options_dialog.h"
#include "app/property_window.h"
#include "app/task_table_model.h"
#include "converter_ui/remembered_choices.h"
#include "profiles/resource_path.h"
#include "toolkit/qt/queued_call.h"

using namespace command_tag;

namespace {

// The files of a dropped or chosen folder, in name order, hidden ones left
// out; a file stands for itself.
std::vector<std::string> ExpandFolders(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    const QFileInfo info(QString::fromStdString(path));
    // A path that does not exist is not a folder either, so it passes through unchanged and is
    // left for the probe to judge.
    if (!info.isDir()) {
      files.push_back(path);
      continue;
    }
    QStringList found;
    // The whole tree below the folder is walked, but links to folders are not entered, since
    // FollowSymlinks is not among the flags.
    QDirIterator it(info.absoluteFilePath(), QDir::Files | QDir::Readable,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    // The iterator delivers files in no dependable order. Full paths are compared with case, so
    // "/v/B.avi" comes before "/v/a.avi". Each folder is sorted by itself, which keeps the given
    // paths in their own order.
    found.sort();
    for (const QString& f : found) files.push_back(f.toStdString());
  }
  return files;
}

}  // namespace

// The order of the steps matters. The controller is made before the model that reads it, the model
// before the table that shows it, and the table before the commands, since Remove is attached to
// it. Profiles are loaded before saved jobs are restored. The probe thread starts only when the
// controller, model and table that its results reach are in place.
ConverterWindow::ConverterWindow(QtServices& services, const std::string& profile_folder,
                                 const std::string& destination, const std::string& queue_file)
    : services_(services), profile_folder_(profile_folder) {
  setObjectName("converterWindow");
  setWindowTitle(kConverterWindowTitle);
  // The project's own icons stand in where the desktop's theme has none.
  SetImageFolder(QString::fromStdString(ResourceFolder()) + "/images");
  services_.alerts.SetParent(this);
  services_.panels.SetParent(this);
  ConverterServices seam{
      services_.alerts, services_.panels,   services_.files,     ui_, &services_.workspace, this,
      services_.player, services_.launcher, services_.log_folder};
  controller_ = std::make_unique<ConvertController>(seam);
  model_ = new TaskTableModel(*controller_, this);
  BuildCentre();
  BuildMenusAndToolbar();
  property_window_ = new PropertyWindow(this);

  controller_->LoadProfiles(profile_folder);
  profile_button_->SetItems(controller_->profileMenu().items());
  if (destination.empty()) {
    controller_->InitDefaultDestination();
  } else {
    controller_->SetDestination(destination);
  }
  if (!queue_file.empty()) {
    queue_store_ = std::make_unique<QueueStore>(queue_file);
    // A list that cannot be saved is said in the window, not only in the log.
    queue_store_->SetProblemHandler([this](const std::string& problem) {
      PostQueued(this, [this, problem] {
        // An empty text means that saving works again. The status line is cleared only if it still
        // shows the earlier problem, so that a newer message is not wiped; save_problem_ keeps the
        // last reported text for this comparison.
        if (problem.empty()) {
          if (statusBar()->currentMessage() == save_problem_) statusBar()->clearMessage();
        } else {
          statusBar()->showMessage(QString::fromStdString(problem));
        }
        save_problem_ = QString::fromStdString(problem);
      });
    });
    RestoreQueue();
  }
  probe_thread_ = std::thread([this] { ProbeLoop(); });
  // Wide enough for every column, the progress bar included, where the
  // screen has the room.
  QSize size(1080, 560);
  // The smaller value wins in each direction: with 1024 by 740 free on the screen, the window
  // opens at 1024 by 560.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size());
  resize(size);
  RestoreRemembered(!destination.empty());
  UpdateCommands();
}

// The probe thread is ended first because it posts its results to this window. Files still queued
// are dropped, but a file already being read holds up the join until its probe returns. The
// controller goes after the list has been saved and the run stopped, and the store goes last.
ConverterWindow::~ConverterWindow() {
  {
    std::lock_guard lock(probe_mutex_);
    // Set under the lock, so that the probe thread cannot test the flag, miss the change and then
    // fall asleep after the notify has passed.
    probe_quit_ = true;
    probe_queue_.clear();
  }
  probe_wake_.notify_all();
  if (probe_thread_.joinable()) probe_thread_.join();
  // The list as it was before quitting stopped a conversion: the job that
  // was converting comes back as not converted.
  if (!closing_) SaveQueue();
  closing_ = true;
  StopAndJoin();
  controller_.reset();
  // The handler captures this window, so it is cut off before the store's last write, which might
  // otherwise report a problem to a window that is being destroyed.
  if (queue_store_) queue_store_->SetProblemHandler(nullptr);
  queue_store_.reset();  // writes what is pending
}

// The model's signals are connected only after the saved jobs are back in the list, so restoring
// them does not request a save through these connections. The four signals cover changed cells,
// added and removed rows, and a full reset.
void ConverterWindow::RestoreQueue() {
  LoadedQueue loaded = queue_store_->Load();
  if (!loaded.note.empty()) statusBar()->showMessage(QString::fromStdString(loaded.note));
  if (!loaded.tasks.empty()) controller_->RestoreTasks(loaded.tasks);
  const auto save = [this] { ScheduleSave(); };
  connect(model_, &QAbstractItemModel::dataChanged, this, save);
  connect(model_, &QAbstractItemModel::rowsInserted, this, save);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, save);
  connect(model_, &QAbstractItemModel::modelReset, this, save);
}

// Gathers the changes of one turn of the event loop into one save. The first call sets the flag
// and a zero timer, and further calls return at once until the timer has run, so ten changes in a
// row lead to a single SaveQueue. Without a queue file, or while closing, nothing is scheduled.
void ConverterWindow::ScheduleSave() {
  if (!queue_store_ || save_scheduled_ || closing_) return;
  save_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    save_scheduled_ = false;
    // Quitting may have begun since the timer was set. The list was then saved before the job was
    // stopped, and a save at this point would replace that state with the one after the stop.
    if (!closing_) SaveQueue();
  });
}

void ConverterWindow::SaveQueue() {
  if (queue_store_ && controller_) queue_store_->Save(controller_->tasks());
}

// Saves without waiting for the timer of ScheduleSave. False when there is no queue file;
// otherwise the result is that of the flush.
bool ConverterWindow::SaveQueueNow() {
  if (!queue_store_) return false;
  SaveQueue();
  return queue_store_->Flush();
}

// Registers the action with its two tags in commands_, where UpdateCommands finds it to set its
// state and Command finds it by tag. A tag of kNone means the controller is not asked on that
// side, so an action with kNone for both, such as Help or Quit, stays enabled. The window owns the
// action.
QAction* ConverterWindow::MakeCommand(const QString& text, const std::string& image, int tool_tag,
                                      int menu_tag, void (ConverterWindow::*slot)()) {
  auto* action = new QAction(ImageNamed(image), text, this);
  action->setProperty("toolTag", tool_tag);
  action->setProperty("menuTag", menu_tag);
  if (slot) connect(action, &QAction::triggered, this, slot);
  commands_[action] = Tags{tool_tag, menu_tag};
  return action;
}

QMenu* ConverterWindow::BuildJobsAtOnceMenu() {
  // How many conversions run at once: one by default, at most one per core.
  const int cores = std::max(1, QThread::idealThreadCount());
  const int chosen = std::clamp(services_.defaults.GetInt(kJobsAtOnceKey, 1), 1, cores);
  controller_->SetMaxJobs(chosen);
  auto* menu = new QMenu(tr("Conversions at Once"), this);
  menu->setObjectName("jobsAtOnceMenu");
  // An action group is exclusive by default: checking one number unchecks the one before.
  auto* group = new QActionGroup(menu);
  for (int n = 1; n <= cores; ++n) {
    QAction* action = menu->addAction(QString::number(n));
    action->setObjectName(QString("jobsAtOnce%1").arg(n));
    action->setCheckable(true);
    action->setChecked(n == chosen);
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, n] {
      services_.defaults.SetInt(kJobsAtOnceKey, n);
      controller_->SetMaxJobs(n);
    });
  }
  return menu;
}

// Looks through tool and menu tags alike. Many commands carry kNone, so it is not accepted as a
// match and asking for it gives null, as does an unknown tag.
QAction* ConverterWindow::Command(int tag) const {
  for (const auto& [action, tags] : commands_) {
    if (tag != kNone && (tags.tool == tag || tags.menu == tag)) return action;
  }
  return nullptr;
}

// Must run after BuildCentre, which makes the table used here. One action object serves the menus,
// the toolbar and the context menu, so a state or text set on it by UpdateCommands shows in each
// place where it appears.
void ConverterWindow::BuildMenusAndToolbar() {
  QAction* add =
      MakeCommand(tr("Add Files..."), "add", kToolAdd, kMenuAdd, &ConverterWindow::OnAdd);
  add->setShortcut(QKeySequence::Open);
  QAction* add_folder = MakeCommand(tr("Add Folder..."), "folder", kToolAddFolder, kMenuAddFolder,
                                    &ConverterWindow::OnAddFolder);
  add_folder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  QAction* show_log =
      MakeCommand(tr("Show Log"), "", kNone, kMenuShowLog, &ConverterWindow::OnShowLog);
  show_log->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  QAction* remove =
      MakeCommand(tr("Remove"), "remove", kToolRemove, kMenuRemove, &ConverterWindow::OnRemove);
  remove->setShortcut(QKeySequence::Delete);
  // Delete removes rows only while the keyboard focus is in the table, so in the destination field
  // it still deletes text. For this the action must also be added to the table, as done below.
  remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  table_->addAction(remove);
  QAction* clear =
      MakeCommand(tr("Clear List"), "clear", kToolClear, kMenuClear, &ConverterWindow::OnClear);
  // Not a tagged command: enabled while the last clear can be undone.
  undo_clear_ = new QAction(tr("Undo Clear List"), this);
  undo_clear_->setObjectName("undoClear");
  undo_clear_->setShortcut(QKeySequence::Undo);
  connect(undo_clear_, &QAction::triggered, this, &ConverterWindow::OnUndoClear);
  start_ = MakeCommand(tr("Start"), "start", kToolStart, kMenuStart, &ConverterWindow::OnStart);
  // Qt treats the main Enter key and the one on the number pad as different keys, so both are
  // bound.
  start_->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  // Pressed while paused: Ctrl+P pauses and resumes.
  pause_ = MakeCommand(tr("Pause"), "pause", kToolPause, kMenuPause, &ConverterWindow::OnPause);
  // A click flips the pressed look by itself; OnPause then has UpdateCommands set it again from
  // the controller, whose state is the one that counts.
  pause_->setCheckable(true);
  pause_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  QAction* pause = pause_;
  QAction* stop = MakeCommand(tr("Stop"), "stop", kToolStop, kMenuStop, &ConverterWindow::OnStop);
  stop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
  QAction* destination = MakeCommand(tr("Choose Destination..."), "folder", kToolDestination,
                                     kMenuDestination, &ConverterWindow::OnDestination);
  QAction* open_destination = MakeCommand(tr("Open Destination"), "folder", kNone, kNone,
                                          &ConverterWindow::OnOpenDestination);
  QAction* apply_all = MakeCommand(tr("Apply Profile to All"), "", kToolApplyToAll, kMenuApplyToAll,
                                   &ConverterWindow::OnApplyToAll);
  QAction* check_all =
      MakeCommand(tr("Check All"), "", kNone, kMenuCheckAll, &ConverterWindow::OnCheckAll);
  QAction* uncheck_all =
      MakeCommand(tr("Uncheck All"), "", kNone, kMenuUncheckAll, &ConverterWindow::OnUncheckAll);
  QAction* check_selected = MakeCommand(tr("Check Selected"), "", kNone, kMenuCheckSelected,
                                        &ConverterWindow::OnCheckSelected);
  QAction* uncheck_selected = MakeCommand(tr("Uncheck Selected"), "", kNone, kMenuUncheckSelected,
                                          &ConverterWindow::OnUncheckSelected);
  QAction* select_all =
      MakeCommand(tr("Select All"), "", kNone, kMenuSelectAll, &ConverterWindow::OnSelectAll);
  select_all->setShortcut(QKeySequence::SelectAll);
  QAction* select_none =
      MakeCommand(tr("Select None"), "", kNone, kMenuSelectNone, &ConverterWindow::OnSelectNone);
  QAction* properties = MakeCommand(tr("Properties..."), "properties", kNone, kMenuProperties,
                                    &ConverterWindow::OnProperties);
  properties->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
  QAction* options =
      MakeCommand(tr("Options..."), "properties", kNone, kMenuOptions, &ConverterWindow::OnOptions);
  options->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  QAction* play_source = MakeCommand(tr("Play Source"), "start", kNone, kMenuPlaySource,
                                     &ConverterWindow::OnPlaySource);
  QAction* play_output = MakeCommand(tr("Play Output"), "start", kNone, kMenuPlayOutput,
                                     &ConverterWindow::OnPlayOutput);
  QAction* help = MakeCommand(tr("Vantello Help"), "", kNone, kNone, &ConverterWindow::OnHelp);
  help->setShortcut(QKeySequence::HelpContents);
  QAction* about = MakeCommand(tr("About Vantello"), "", kNone, kNone, &ConverterWindow::OnAbout);
  about->setObjectName("about");
  // On macOS this role moves the entry into the application menu, as the quit role does for Quit;
  // elsewhere both stay where they are added below.
  about->setMenuRole(QAction::AboutRole);
  QAction* quit = MakeCommand(tr("Quit"), "", kNone, kNone, &ConverterWindow::OnQuit);
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setMenuRole(QAction::QuitRole);

  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(add);
  file->addAction(add_folder);
  file->addSeparator();
  file->addAction(destination);
  file->addAction(open_destination);
  file->addSeparator();
  file->addAction(quit);
  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  edit->addAction(undo_clear_);
  edit->addSeparator();
  edit->addAction(remove);
  edit->addAction(clear);
  edit->addSeparator();
  edit->addAction(select_all);
  edit->addAction(select_none);
  edit->addSeparator();
  edit->addAction(check_all);
  edit->addAction(uncheck_all);
  edit->addAction(check_selected);
  edit->addAction(uncheck_selected);
  QMenu* convert = menuBar()->addMenu(tr("&Convert"));
  convert->addAction(start_);
  convert->addAction(pause);
  convert->addAction(stop);
  convert->addMenu(BuildJobsAtOnceMenu());
  // Converted files keep their sources' dates: photo libraries and file
  // managers sort a family video where it was recorded, not where it was
  // converted.
  QAction* keep_dates = convert->addAction(tr("Keep Source Dates"));
  keep_dates->setObjectName("keepSourceDates");
  keep_dates->setCheckable(true);
  keep_dates->setChecked(services_.defaults.GetInt(kKeepSourceDatesKey, 1) != 0);
  // Passed on by hand this once, because the toggled signal is connected only after the stored
  // value has been set. With nothing stored, dates are kept.
  controller_->SetKeepSourceTime(keep_dates->isChecked());
  connect(keep_dates, &QAction::toggled, this, [this](bool on) {
    services_.defaults.SetInt(kKeepSourceDatesKey, on ? 1 : 0);
    controller_->SetKeepSourceTime(on);
  });
  convert->addSeparator();
  convert->addAction(apply_all);
  convert->addAction(options);
  convert->addAction(properties);
  convert->addAction(show_log);
  convert->addSeparator();
  convert->addAction(play_source);
  convert->addAction(play_output);
  QMenu* help_menu = menuBar()->addMenu(tr("&Help"));
  help_menu->addAction(help);
  help_menu->addAction(about);
  // States are worked out again just before a menu opens, so its entries match the controller at
  // that moment even if a change came without a call to UpdateCommands.
  for (QMenu* menu : {file, edit, convert, help_menu})
    connect(menu, &QMenu::aboutToShow, this, &ConverterWindow::UpdateCommands);

  QToolBar* tools = addToolBar(tr("Commands"));
  tools->setObjectName("commands");
  tools->setMovable(false);
  tools->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tools->setIconSize(QSize(24, 24));
  tools->addAction(add);
  tools->addAction(add_folder);
  tools->addAction(remove);
  tools->addAction(clear);
  tools->addSeparator();
  tools->addAction(start_);
  tools->addAction(pause);
  tools->addAction(stop);
  tools->addSeparator();
  tools->addAction(destination);
  // Start reads Resume while paused: its button is as wide as the wider
  // text from the start, so that the buttons beside it stay where they are.
  if (auto* button = qobject_cast<QToolButton*>(tools->widgetForAction(start_))) {
    int width = 0;
    for (const QString& text : {tr("Start"), tr("Resume")}) {
      start_->setText(text);
      width = std::max(width, button->sizeHint().width());
    }
    // The measuring loop ends with the action reading Resume, so its resting text is put back.
    start_->setText(tr("Start"));
    button->setMinimumWidth(width);
  }

  context_menu_ = new QMenu(this);
  context_menu_->addAction(add);
  context_menu_->addAction(remove);
  context_menu_->addSeparator();
  context_menu_->addAction(check_selected);
  context_menu_->addAction(uncheck_selected);
  context_menu_->addAction(apply_all);
  context_menu_->addSeparator();
  context_menu_->addAction(options);
  context_menu_->addAction(properties);
  context_menu_->addAction(show_log);
  context_menu_->addAction(play_source);
  context_menu_->addAction(play_output);
  connect(context_menu_, &QMenu::aboutToShow, this, &ConverterWindow::UpdateCommands);
}

// Needs model_, which the table takes here, and controller_, which the connected handlers use
// later. Rows of controls are stacked from the profile choice down to the total progress; the
// notice about the last run goes into the status bar instead.
void ConverterWindow::BuildCentre() {
  auto* centre = new QWidget(this);
  auto* layout = new QVBoxLayout(centre);

  auto* choice = new QHBoxLayout;
  profile_button_ = new ProfileButton(centre);
  profile_button_->setIconSize(QSize(20, 20));
  quality_box_ = new QualityBox(centre);
  auto* profile_label = new QLabel(tr("&Profile:"), centre);
  profile_label->setBuddy(profile_button_);
  auto* quality_label = new QLabel(tr("&Quality:"), centre);
  quality_label->setBuddy(quality_box_);
  choice->addWidget(profile_label);
  choice->addWidget(profile_button_, 3);
  choice->addSpacing(12);
  choice->addWidget(quality_label);
  choice->addWidget(quality_box_, 1);
  layout->addLayout(choice);
  connect(profile_button_, &ProfileButton::profileChosen, this,
          [this](const ProfileMenuItem& entry) { controller_->SelectOutputProfile(entry); });
  connect(quality_box_, &QualityBox::qualityChosen, this,
          [this](const std::string& quality) { controller_->updateSelectItemQuality(quality); });

  table_ = new QTableView(centre);
  table_->setObjectName("sourceList");
  table_->setModel(model_);
  // The table does not take ownership of a column's delegate; naming it as the parent is what gets
  // the delegate deleted.
  table_->setItemDelegateForColumn(TaskTableModel::kProgress, new ProgressDelegate(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setAlternatingRowColors(true);
  // Tab moves on to the next control; the arrows move within the list.
  table_->setTabKeyNavigation(false);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setIconSize(QSize(16, 16));
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(26);
  QHeaderView* header = table_->horizontalHeader();
  header->setHighlightSections(false);
  // Sets the mode of every column, so it has to come before the exceptions for single columns
  // below, which it would otherwise undo. Single columns can be addressed because the model, and
  // with it the column count, is already set.
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSectionResizeMode(TaskTableModel::kCheck, QHeaderView::Fixed);
  // The name takes the room there is; the progress bar keeps its width.
  header->setSectionResizeMode(TaskTableModel::kName, QHeaderView::Stretch);
  header->setSectionResizeMode(TaskTableModel::kProgress, QHeaderView::Fixed);
  header->resizeSection(TaskTableModel::kProgress, kProgressColumnWidth);
  header->resizeSection(TaskTableModel::kCheck, 28);
  header->resizeSection(TaskTableModel::kName, 200);
  header->resizeSection(TaskTableModel::kDuration, 70);
  header->resizeSection(TaskTableModel::kSize, 80);
  header->resizeSection(TaskTableModel::kProfile, 190);
  header->resizeSection(TaskTableModel::kQuality, 100);
  header->resizeSection(TaskTableModel::kStatus, 140);  // "Completed (copied)"
  header->resizeSection(TaskTableModel::kTimeLeft, 80);
  header->setStretchLastSection(false);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table_, &QWidget::customContextMenuRequested, this, &ConverterWindow::ShowContextMenu);
  // A double click on a row plays its source.
  connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    // Two quick clicks on a check box must not start playback, hence the column test. A double
    // click also bypasses the action's enabled state, so the controller is asked whether Play
    // Source is allowed.
    if (index.column() != TaskTableModel::kCheck && services_.player &&
        controller_->validateMenuItem(command_tag::kMenuPlaySource))
      OnPlaySource();
  });
  // The selection model is made by setModel above. Giving the table another model later would
  // bring a new selection model, and this connection would stay with the old one.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &ConverterWindow::SelectionChanged);
  connect(model_, &TaskTableModel::checksChanged, this, &ConverterWindow::UpdateCommands);
  table_->setAcceptDrops(true);
  table_->viewport()->setAcceptDrops(true);
  table_->setDropIndicatorShown(false);
  // A scrolling view receives its drag and drop events on the viewport, so the filter sits there
  // and eventFilter sees them before the table's own handling.
  table_->viewport()->installEventFilter(this);
  layout->addWidget(table_, 1);

  auto* dest = new QHBoxLayout;
  destination_ = new QLineEdit(centre);
  destination_->setObjectName("destination");
  // Typed or pasted; checked when Start is pressed.
  destination_->setPlaceholderText(tr("A folder for the converted files"));
  // Comes on Enter and also when the focus leaves the field, so typed text is taken over without a
  // button. A problem text returned here is dropped: OnStart applies the field again and shows
  // what is wrong then.
  connect(destination_, &QLineEdit::editingFinished, this, [this] {
    if (!controller_->isRunning()) ApplyTypedDestination();
  });
  auto* choose = new QPushButton(tr("Choose..."), centre);
  auto* open = new QPushButton(tr("Open"), centre);
  connect(choose, &QPushButton::clicked, this, &ConverterWindow::OnDestination);
  connect(open, &QPushButton::clicked, this, &ConverterWindow::OnOpenDestination);
  auto* destination_label = new QLabel(tr("&Destination:"), centre);
  destination_label->setBuddy(destination_);
  dest->addWidget(destination_label);
  dest->addWidget(destination_, 1);
  dest->addWidget(choose);
  dest->addWidget(open);
  layout->addLayout(dest);

  auto* progress = new QHBoxLayout;
  total_progress_ = new QProgressBar(centre);
  total_progress_->setObjectName("totalProgress");
  // Counts hundredths of a percent, to match setProgress, which turns 37.25 into 3725. The bar can
  // thus move in steps finer than a whole percent.
  total_progress_->setRange(0, 10000);
  total_progress_->setValue(0);
  total_progress_->setTextVisible(false);
  total_percent_ = new QLabel("0.00%", centre);
  total_percent_->setObjectName("totalPercent");
  total_percent_->setMinimumWidth(60);
  total_percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  time_left_ = new QLabel(centre);
  time_left_->setObjectName("timeLeft");
  time_left_->setMinimumWidth(110);
  time_left_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  progress->addWidget(new QLabel(tr("Total:"), centre));
  progress->addWidget(total_progress_, 1);
  progress->addWidget(total_percent_);
  progress->addWidget(time_left_);
  layout->addLayout(progress);
  setCentralWidget(centre);

  // One notice of how the last run ended, with the way to its files.
  run_notice_ = new QWidget(this);
  run_notice_->setObjectName("runNotice");
  auto* notice = new QHBoxLayout(run_notice_);
  notice->setContentsMargins(0, 0, 0, 0);
  run_notice_text_ = new QLabel(run_notice_);
  // Keeps characters such as < in the summary from being read as markup.
  run_notice_text_->setTextFormat(Qt::PlainText);
  auto* open_folder = new QPushButton(tr("Open Destination"), run_notice_);
  open_folder->setObjectName("runNoticeOpen");
  auto* dismiss = new QToolButton(run_notice_);
  dismiss->setAutoRaise(true);
  dismiss->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  dismiss->setToolTip(tr("Close"));
  notice->addWidget(run_notice_text_);
  notice->addWidget(open_folder);
  notice->addWidget(dismiss);
  connect(open_folder, &QPushButton::clicked, this, &ConverterWindow::OnOpenDestination);
  connect(dismiss, &QToolButton::clicked, run_notice_, &QWidget::hide);
  // Messages from showMessage do not cover a permanent widget, so the notice stays until it is
  // dismissed or a new run starts.
  statusBar()->addPermanentWidget(run_notice_);
  run_notice_->hide();
  statusBar()->showMessage(tr("Drop files here or choose Add Files to begin."));
}

void ConverterWindow::UpdateCommands() {
  for (const auto& [action, tags] : commands_) {
    // A command starts out enabled and has to pass the controller's check for each tag it carries.
    // Commands without tags therefore stay enabled.
    bool enabled = true;
    if (tags.tool != kNone) enabled = enabled && controller_->validateToolbarItem(tags.tool);
    if (tags.menu != kNone) enabled = enabled && controller_->validateMenuItem(tags.menu);
    // These tests replace the controller's answer for the tag instead of adding to it: Options
    // needs a selected job, Add Folder follows the rule of Add, and Show Log needs a log file for
    // the selection.
    if (tags.menu == kMenuOptions) enabled = !controller_->selectedTasks().empty();
    if (tags.menu == kMenuAddFolder) enabled = controller_->validateMenuItem(kMenuAdd);
    if (tags.menu == kMenuShowLog) enabled = !controller_->SelectedLogFile().empty();
    // Without a player window there is nothing to play in.
    if ((tags.menu == kMenuPlaySource || tags.menu == kMenuPlayOutput) && !services_.player)
      enabled = false;
    action->setEnabled(enabled);
  }
  // Both conditions count, so a pause state outside a run neither renames Start nor presses the
  // Pause button.
  const bool resume = controller_->isRunning() && controller_->isPause();
  start_->setText(resume ? tr("Resume") : tr("Start"));
  // Setting the mark from code emits toggled but not triggered, so OnPause is not called from here
  // and no loop arises.
  pause_->setChecked(resume);
  undo_clear_->setEnabled(controller_->CanUndoClear());
  // The destination is typed while no run goes.
  destination_->setReadOnly(controller_->isRunning());
}

// Runs for changes made by the user and by code alike, such as clearSelection after a removal. The
// rows come in no promised order, so they are sorted before the controller gets them. The
// controller must hold the new selection before it acts on it, and the commands are judged last
// because several depend on it.
void ConverterWindow::SelectionChanged() {
  std::vector<int> rows;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows())
    rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  controller_->SetSelection(rows);
  controller_->tableViewSelectAction();
  UpdateCommands();
}

void ConverterWindow::ShowContextMenu(const QPoint& at) {
  const QModelIndex index = table_->indexAt(at);
  // A right click on an unselected row selects that row alone. Within a selection of several rows
  // it changes nothing, so the menu applies to all of them; below the last row the index is
  // invalid and the selection stays too.
  if (index.isValid() && !table_->selectionModel()->isRowSelected(index.row(), {})) {
    table_->selectionModel()->select(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  UpdateCommands();
  context_menu_->popup(table_->viewport()->mapToGlobal(at));
}

// Returning true ends the event here and the table's own drag code does not see it. Events of
// other objects, and other kinds of event on the viewport, go on to the base class.
bool ConverterWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != table_->viewport()) return QMainWindow::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (drag->mimeData()->hasUrls()) {
        // Copying is forced so that the program the files are dragged from does not take the drop
        // for a move and delete its originals.
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!drop->mimeData()->hasUrls()) return false;
      std::vector<std::string> paths;
      for (const QUrl& url : drop->mimeData()->urls()) {
        // Addresses that are not local files are left out. If nothing remains, AddFiles gets an
        // empty list and returns without doing anything.
        if (url.isLocalFile()) paths.push_back(LocalPathOfUrl(url));
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      AddFiles(paths, true);
      return true;
    }
    default:
      return QMainWindow::eventFilter(watched, event);
  }
}

// --- probing ---

void ConverterWindow::AddFiles(const std::vector<std::string>& paths, bool dropped) {
  // Reads no file itself: it queues the work and returns, and the files reach the list later
  // through ProbeFinished. A choice that expands to no files, such as an empty folder, ends here
  // with no message.
  const std::vector<std::string> files = ExpandFolders(paths);
  if (files.empty()) return;
  // True for one path that is not a folder; a folder holding a single film does not count. The
  // batch is shared by the files of this call and gathers those that are skipped, so they can be
  // named together.
  const bool alone = paths.size() == 1 && !QFileInfo(QString::fromStdString(paths.front())).isDir();
  auto batch = std::make_shared<SourceBatch>(static_cast<int>(files.size()), alone);
  {
    std::lock_guard lock(probe_mutex_);
    for (const std::string& f : files) probe_queue_.push_back({f, dropped, batch});
    // Raised in the same locked step as the queue, so Probing cannot see waiting files with a
    // count of 0. The count covers files that are queued, being read, or read but not yet handled
    // by ProbeFinished.
    probes_in_flight_ += static_cast<int>(files.size());
  }
  probe_wake_.notify_all();
  statusBar()->showMessage(tr("Reading %n file(s)...", "", static_cast<int>(files.size())));
}

bool ConverterWindow::Probing() const {
  std::lock_guard lock(probe_mutex_);
  return probes_in_flight_ > 0;
}

// Body of the probe thread. It takes one file under the lock and reads it with the lock released,
// so a slow file does not hold up AddFiles or Probing. The result is posted to the window, because
// widgets may be touched only on the GUI thread.
void ConverterWindow::ProbeLoop() {
  for (;;) {
    Pending next;
    {
      std::unique_lock lock(probe_mutex_);
      // The condition is tested before sleeping and after each wake, so a notify that came early
      // is not lost and a wake without cause does no harm. Quitting goes before files that still
      // wait.
      probe_wake_.wait(lock, [this] { return probe_quit_ || !probe_queue_.empty(); });
      if (probe_quit_) return;
      next = probe_queue_.front();
      probe_queue_.pop_front();
    }
    std::shared_ptr<const MediaProbe> probe = ConvertController::ProbeFile(next.path);
    // One probe at a time and queued calls keep the rows in the order given.
    ui_.Post([this, next, probe = std::move(probe)] { ProbeFinished(next, probe); });
  }
}

void ConverterWindow::ProbeFinished(const Pending& added,
                                    const std::shared_ptr<const MediaProbe>& probe) {
  {
    std::lock_guard lock(probe_mutex_);
    // Lowered before the test of Probing further down, which would otherwise still count this file
    // and leave the reading message standing.
    --probes_in_flight_;
  }
  if (closing_) return;
  int listed = -1;
  // A file that is in the list already gets no second row; listed receives the row it has, which
  // is selected and scrolled into view.
  if (controller_->AddToList(added.path, probe, added.dropped, *added.batch, &listed) ==
      AddOutcome::kAlreadyListed) {
    table_->selectRow(listed);
    table_->scrollTo(model_->index(listed, TaskTableModel::kName));
  }
  // Skipped files are named together once their batch is done. With three files of which the
  // second is refused, the reading message stays through the first two results and the third
  // replaces it with the skipped text. If none was skipped, the message goes only when no other
  // batch is still being read.
  if (added.batch->Done() && !added.batch->skipped().empty()) {
    showSkippedFiles(SkippedFilesText(added.batch->skipped()));
  } else if (!Probing()) {
    statusBar()->clearMessage();
  }
}

// --- ConverterView ---

void ConverterWindow::setProgress(double percent) {
  // The fraction is cut, not rounded: 99.999 gives 9999, so the bar is full only from 100 on.
  total_progress_->setValue(static_cast<int>(percent * 100));
}

void ConverterWindow::setTotalPercentText(const std::string& text) {
  total_percent_->setText(QString::fromStdString(text));
}

// Commands are worked out again only when the reload changed the number of rows, so refreshing the
// same rows does not walk through every command.
void ConverterWindow::reloadList() {
  const int before = model_->rowCount();
  model_->Reload();
  if (model_->rowCount() != before) UpdateCommands();
  // A change the rows do not show (a job's settings, its output name).
  ScheduleSave();
}

void ConverterWindow::setDestinationText(const std::string& folder) {
  destination_->setText(QString::fromStdString(folder));
}

void ConverterWindow::setQualities(const std::vector<std::string>& qualities) {
  quality_box_->SetQualities(qualities);
}

void ConverterWindow::selectQuality(const std::string& quality) {
  quality_box_->SelectQuality(quality);
}

void ConverterWindow::showCurrentProfile(const ProfileMenuItem& current) {
  profile_button_->ShowCurrent(current);
}

void ConverterWindow::bringToFront() {
  if (!isVisible()) show();
  raise();
  activateWindow();
}

void ConverterWindow::showProperties(const PropertyTexts& texts) {
  property_window_->ShowMediaInfomation(texts);
  property_window_->Present();
}

void ConverterWindow::commandsChanged() {
  UpdateCommands();
  model_->Reload();
}

void ConverterWindow::setTimeLeftText(const std::string& text) {
  time_left_->setText(QString::fromStdString(text));
}

void ConverterWindow::runFinished(const RunSummary& summary) {
  // A run that ends because the application is quitting shows no notice and sends no desktop
  // message.
  if (closing_) return;
  const QString title =
      summary.stopped > 0 ? tr("Conversion stopped:") : tr("Conversion finished:");
  run_notice_text_->setText(title + " " + QString::fromStdString(RunSummaryText(summary)));
  run_notice_->show();
  model_->Reload();
  // Told on the desktop as well when the user is in another window.
  if (!isActiveWindow())
    notifier_.Notify(tr("Conversion finished"), QString::fromStdString(RunSummaryText(summary)));
}

void ConverterWindow::showSkippedFiles(const std::string& text) {
  statusBar()->showMessage(QString::fromStdString(text));
}

// --- commands ---

void ConverterWindow::OnAdd() {
  const std::vector<std::string> files =
      services_.panels.RunOpenPanel(OpenPanelRequest{true, false, true, false, {}});
  if (files.empty()) return;
  AddFiles(files, false);
  bringToFront();
}

void ConverterWindow::OnAddFolder() {
  // The same test that enables the command in UpdateCommands, asked again because the state may
  // have changed since then.
  if (!controller_->validateMenuItem(kMenuAdd)) return;
  OpenPanelRequest request;
  request.files = false;
  request.folders = true;
  const std::vector<std::string> folders = services_.panels.RunOpenPanel(request);
  if (folders.empty()) return;
  AddFiles(folders, false);
  bringToFront();
}

void ConverterWindow::OnShowLog() {
  const std::string log = controller_->SelectedLogFile();
  const std::shared_ptr<EncodingTask> task = controller_->getSelectEncodingTask();
  if (log.empty() || !task) return;
  // One window per log path. A QPointer turns null by itself when its window is deleted, so a
  // deleted window is made anew, while one that still exists is shown again with Present.
  QPointer<LogWindow>& window = log_windows_[log];
  if (!window) {
    window = new LogWindow(QString::fromStdString(log), QString::fromStdString(task->name()), this);
  }
  window->Present();
}

// Null both when no window was opened for the path and when that window has been deleted since.
LogWindow* ConverterWindow::LogWindowOf(const std::string& path) const {
  const auto found = log_windows_.find(path);
  return found == log_windows_.end() ? nullptr : found->second.data();
}

void ConverterWindow::OnRemove() {
  if (!controller_->validateMenuItem(kMenuRemove)) return;
  controller_->DeleteInputVideos();
  // Rows below the removed ones have moved up; emptying the selection keeps them from standing
  // selected in place of those that went.
  table_->clearSelection();
}

void ConverterWindow::OnClear() {
  controller_->ClearAllInputVideos();
  table_->clearSelection();
  UpdateCommands();
  // Offered only if the controller can really bring the list back. The shortcut is written the way
  // the platform writes it, such as Ctrl+Z.
  if (controller_->CanUndoClear())
    statusBar()->showMessage(tr("List cleared. Undo Clear List (%1) brings it back.")
                                 .arg(undo_clear_->shortcut().toString(QKeySequence::NativeText)));
}

void ConverterWindow::OnUndoClear() {
  if (!controller_->UndoClear()) return;
  statusBar()->clearMessage();
  UpdateCommands();
}

// Serves as Start and, during a paused run, as Resume. In the second case the destination is not
// checked again and StartConvert is called straight away. In the first, a problem with the
// destination stops everything before a job has begun and the focus goes to the field to correct
// it.
void ConverterWindow::OnStart() {
  if (!controller_->validateMenuItem(kMenuStart)) return;
  if (!controller_->isRunning()) {
    // The destination (as typed, too) is checked before anything starts.
    const std::string problem = DestinationProblem();
    if (!problem.empty()) {
      services_.alerts.RunAlert(AlertText{"Error Message", problem, {"OK"}});
      destination_->setFocus();
      return;
    }
  }
  // A new run: the notice of the last one goes.
  if (!controller_->isRunning()) run_notice_->hide();
  if (controller_->StartConvert() == ConvertController::StartOutcome::kNothingChecked)
    statusBar()->showMessage(tr("Nothing to convert: check the files to convert first."));
  UpdateCommands();
}

// Gives an empty text when the destination can be used, otherwise the message to show. It does
// more than test: the typed text is applied first, so that the checks concern what the field
// shows, and a folder that does not exist is created.
std::string ConverterWindow::DestinationProblem() {
  if (std::string typed = ApplyTypedDestination(); !typed.empty()) return typed;
  const std::string folder = controller_->destination();
  bool is_folder = false;
  const bool exists = services_.files.Exists(folder, &is_folder);
  if (folder.empty()) return "No destination folder is chosen.";
  if (exists && !is_folder) return "The destination '" + folder + "' is a file, not a folder.";
  if (!exists && !services_.files.CreateFolder(folder))
    return "The destination folder '" + folder + "' cannot be created.";
  // Creating a file in a folder takes both the right to write to it and the right to enter it.
  // Testing after the creation above covers a new folder as well.
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    return "The destination folder '" + folder + "' is not writable.";
  return {};
}

std::string ConverterWindow::ApplyTypedDestination() {
  QString typed = destination_->text().trimmed();
  // Only the user's own home is filled in: "~/Videos" becomes "/home/me/Videos", since mid(1)
  // drops the tilde and keeps the rest. A form like "~other/Videos" is left alone and is then
  // refused as a relative path.
  if (typed == "~" || typed.startsWith("~/")) typed = QDir::homePath() + typed.mid(1);
  // An emptied field is not an error: it shows the destination in force again, which stays
  // unchanged.
  if (typed.isEmpty()) {
    destination_->setText(QString::fromStdString(controller_->destination()));
    return {};
  }
  if (QDir::isRelativePath(typed))
    return "The destination '" + typed.toStdString() +
           "' is not a full path: type a folder that starts with / or ~.";
  // Brings different spellings of a folder to one form before they are compared: "/a//b/../c/"
  // becomes "/a/c".
  typed = QDir::cleanPath(typed);
  // The controller is called only when the folder differs; for the same folder only the field is
  // rewritten in its clean form.
  if (typed.toStdString() != controller_->destination()) {
    controller_->SetDestination(typed.toStdString());
  } else {
    destination_->setText(typed);
  }
  return {};
}

void ConverterWindow::OnPause() {
  if (!controller_->validateMenuItem(kMenuPause)) return;
  controller_->PauseConvert();
  UpdateCommands();
}

void ConverterWindow::OnStop() {
  if (!controller_->validateMenuItem(kMenuStop)) return;
  controller_->StopConvert();
  UpdateCommands();
}

void ConverterWindow::OnDestination() {
  // The Choose button calls this slot directly and is not among the commands that UpdateCommands
  // disables, so a run in progress has to be tested here.
  if (controller_->isRunning()) return;
  controller_->SelectDestination();
}

void ConverterWindow::OnOpenDestination() {
  controller_->OpenDestination();
}

void ConverterWindow::OnApplyToAll() {
  controller_->ApplyProfileToAllItems();
}

void ConverterWindow::OnCheckAll() {
  controller_->CheckAll();
  // The marks are changed in the controller, so the model is told to read them again; the same
  // goes for the other check commands below.
  model_->Reload();
}

void ConverterWindow::OnUncheckAll() {
  controller_->UnCheckAll();
  model_->Reload();
}

void ConverterWindow::OnCheckSelected() {
  controller_->CheckSelected();
  model_->Reload();
}

void ConverterWindow::OnUncheckSelected() {
  controller_->UncheckSelected();
  model_->Reload();
}

void ConverterWindow::OnSelectAll() {
  // Goes through the table rather than the controller, so that SelectionChanged hands over the
  // rows and the two stay in step.
  table_->selectAll();
}

void ConverterWindow::OnSelectNone() {
  table_->clearSelection();
}

void ConverterWindow::OnProperties() {
  controller_->ShowMediaProperty();
}

void ConverterWindow::OnOptions() {
  // Holding the shared pointer keeps the job alive while the dialog is open, even if it leaves the
  // list meanwhile.
  const std::shared_ptr<EncodingTask> task = controller_->getSelectEncodingTask();
  if (!task) return;
  // A fresh dialog each time, showing the job's record as it is now.
  OptionsDialog dialog(*controller_, services_.defaults, profile_folder_, task, this);
  dialog.Run();
  model_->Reload();
}

// Runs after the window has its default size, which the stored geometry then replaces; without one
// the default stays. A destination given at construction wins over the remembered one.
void ConverterWindow::RestoreRemembered(bool destination_given) {
  QtUserDefaults& d = services_.defaults;
  if (RestoreProfileChoice(*controller_, d))
    quality_box_->SelectQuality(controller_->currentQuality());
  if (!destination_given) {
    const std::string folder = RememberedDestination(d, services_.files);
    if (!folder.empty()) controller_->SetDestination(folder);
  }
  const QByteArray geometry =
      QByteArray::fromBase64(QByteArray::fromStdString(d.GetString(remembered_key::kGeometry)));
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  const QStringList widths =
      QString::fromStdString(d.GetString(remembered_key::kColumnWidths)).split(',');
  QHeaderView* header = table_->horizontalHeader();
  // Ends at the shorter of the two lists, so "28,200,70" concerns the first three columns at most.
  // With nothing stored, split gives one empty part, which fails to convert and is passed over.
  for (int column = 0; column < widths.size() && column < header->count(); ++column) {
    bool ok = false;
    const int width = widths[column].toInt(&ok);
    // The check box and the progress bar keep their widths; the name takes
    // what is left.
    if (ok && width > 0 && column != TaskTableModel::kCheck && column != TaskTableModel::kName &&
        column != TaskTableModel::kProgress)
      header->resizeSection(column, width);
  }
}

// Writes what RestoreRemembered reads. The widths of all columns are stored, even those that
// restoring ignores, because a number's position in the text is its column.
void ConverterWindow::Remember() {
  QtUserDefaults& d = services_.defaults;
  RememberChoices(*controller_, d);
  // The geometry is binary data, so it is stored as Base64 to survive as text.
  d.SetString(remembered_key::kGeometry, saveGeometry().toBase64().toStdString());
  QStringList widths;
  const QHeaderView* header = table_->horizontalHeader();
  for (int column = 0; column < header->count(); ++column)
    widths << QString::number(header->sectionSize(column));
  d.SetString(remembered_key::kColumnWidths, widths.join(',').toStdString());
}

void ConverterWindow::OnHelp() {
  ShowHelp(this, &services_.workspace);
}

void ConverterWindow::OnAbout() {
  ShowAbout(this);
}

void ConverterWindow::OnPlaySource() {
  controller_->PlaySourceFile();
}

void ConverterWindow::OnPlayOutput() {
  controller_->PlayDestinationFile();
}

// With a quit handler the decision lies there; without one, closing the window leads to
// closeEvent, which asks through ConfirmQuit.
void ConverterWindow::OnQuit() {
  if (quit_) {
    quit_();
  } else {
    close();
  }
}

// Cancels the run and waits until the controller is idle. False means that an alert is still
// showing: its event loop lies below this call on the stack and cannot end while this call waits,
// so the caller has to return and try again later. The cancel itself has been given by then.
bool ConverterWindow::StopAndJoin() {
  if (!controller_ || controller_->IsIdle()) return true;
  // A worker that waits in an alert is answered at once from now on, also
  // when its alert is still on its way to this thread.
  services_.alerts.Abort();
  controller_->CancelRun();
  if (services_.alerts.Showing()) return false;
  // A plain blocking wait could last forever, since a worker may itself be waiting for a call it
  // sent to this thread. Events are therefore handled in each round, for about 20 ms at most, and
  // the short sleep keeps the loop from using a whole core.
  while (!controller_->IsIdle()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

ConverterWindow::QuitAnswer ConverterWindow::ConfirmQuit(bool ask) {
  // Only a running conversion is worth a question; a worker that is ending
  // (stopped, or showing its error) is simply stopped.
  if (ask && !closing_ && controller_->isRunning()) {
    const int answer = services_.alerts.RunAlert(
        AlertText{"Warning", "A conversion is running. Stop it and quit?", {"OK", "Cancel"}});
    // The answer is the button's position: 0 is OK, and anything else leaves the conversion
    // running with nothing saved or stopped.
    if (answer != 0) return QuitAnswer::kCancel;
  }
  // Saved before the running job is stopped: it comes back as not converted.
  if (!closing_) SaveQueue();
  // Set before the stop, so changes caused by stopping are not saved. It also marks the decision
  // as made: when kLater leads to another call, there is no second question and no second save.
  closing_ = true;
  // Asked from inside an alert's event loop: ask again once it ended.
  if (!StopAndJoin()) return QuitAnswer::kLater;
  property_window_->hide();
  // Reached only when the quit goes through, so a cancelled or postponed one stores nothing. The
  // controller still exists here and is needed for the choices.
  Remember();
  return QuitAnswer::kQuit;
}

void ConverterWindow::closeEvent(QCloseEvent* event) {
  // With a quit path, closing this window is quitting: the path decides and
  // closes the window itself.
  if (quit_ && !quit_confirmed_) {
    event->ignore();
    // Posted, so that this close event has returned before the quit path runs, which may show a
    // question or close the window.
    QTimer::singleShot(0, this, [this] { quit_(); });
    return;
  }
  if (!quit_) {
    const QuitAnswer answer = ConfirmQuit();
    if (answer != QuitAnswer::kQuit) {
      event->ignore();
      // The close is tried again from the event loop for as long as the alert stands in the way.
      // closing_ is set by then, so the user is not asked again.
      if (answer == QuitAnswer::kLater) QTimer::singleShot(0, this, &QWidget::close);
      return;
    }
  }
  event->accept();
}
