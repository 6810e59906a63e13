/*
 * Shows the controller's tasks as table rows. rows_ holds the tasks and shown_, index for index,
 * what each row displayed when last announced, so both vectors must change together. data() reads
 * the live task, while Reload() compares fresh StateOf() results with shown_ to learn which rows
 * the views must be told about. A user's tick travels the other way, through setData() into the
 * task.
 */
#include "app/task_table_model.h"

#include <algorithm>
#include <cstdio>

#include "converter_ui/convert_controller.h"
#include "toolkit/qt/qt_toolkit.h"

TaskTableModel::TaskTableModel(ConvertController& controller, QObject* parent)
    : QAbstractTableModel(parent), controller_(controller) {}

// A valid parent is a cell, and cells of a flat table have no children.
int TaskTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TaskTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

// An invalid index has row -1, so the range check here is also what turns such an index away in
// data() and setData().
std::shared_ptr<EncodingTask> TaskTableModel::TaskAt(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[static_cast<std::size_t>(row)];
}

// Text that can change while its row stays listed also needs a field in RowState, or Reload() will
// not announce the change.
QVariant TaskTableModel::data(const QModelIndex& index, int role) const {
  const auto task = TaskAt(index.row());
  if (!task) return {};
  const auto text = [](const std::string& s) { return QString::fromStdString(s); };
  switch (index.column()) {
    case kCheck:
      if (role == Qt::CheckStateRole) return task->bForConvert() ? Qt::Checked : Qt::Unchecked;
      if (role == Qt::ToolTipRole) return tr("Convert this file");
      break;
    case kName:
      if (role == Qt::DisplayRole) return text(task->name());
      if (role == Qt::ToolTipRole) return text(task->fullName() + "\n-> " + task->outputName());
      break;
    case kDuration:
      if (role == Qt::DisplayRole) return text(task->duration());
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case kSize:
      if (role == Qt::DisplayRole) return text(task->size());
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case kProfile:
      if (role == Qt::DisplayRole) return text(task->profile());
      if (role == Qt::DecorationRole) return ImageNamed(task->profileImage());
      break;
    case kQuality:
      if (role == Qt::DisplayRole) return text(task->quality());
      break;
    case kStatus:
      if (role == Qt::DisplayRole) return text(task->status());
      // The whole text, where the cell cuts a long failure reason short.
      if (role == Qt::ToolTipRole && !task->status().empty()) return text(task->status());
      break;
    case kTimeLeft:
      if (role == Qt::DisplayRole)
        return text(
            TimeLeftText(*task, task->state() == JobState::kPaused || controller_.isPause()));
      break;
    case kProgress:
      if (role == kProgressRole || role == Qt::DisplayRole) return task->progression();
      break;
    default:
      break;
  }
  return {};
}

QVariant TaskTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kCheck:
      return QString();
    case kName:
      return tr("Name");
    case kDuration:
      return tr("Duration");
    case kSize:
      return tr("Size");
    case kProfile:
      return tr("Profile");
    case kQuality:
      return tr("Quality");
    case kStatus:
      return tr("Status");
    case kTimeLeft:
      return tr("Time Left");
    case kProgress:
      return tr("Progress");
    default:
      return {};
  }
}

Qt::ItemFlags TaskTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid() && index.column() == kCheck) f |= Qt::ItemIsUserCheckable;
  return f;
}

// The task takes the new tick before either signal goes out, so a slot that reads it back sees the
// current value. A partly checked value counts as unchecked.
bool TaskTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  const auto task = TaskAt(index.row());
  if (!task || index.column() != kCheck || role != Qt::CheckStateRole) return false;
  task->setBForConvert(value.toInt() == Qt::Checked);
  shown_[static_cast<std::size_t>(index.row())] = StateOf(*task);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  emit checksChanged();
  return true;
}

// The format is picked before rounding: 9.96 is under 10 and gives "10.0x", while 10.4 gives
// "10x".
std::string TaskTableModel::TimeLeftText(const EncodingTask& task, bool paused) {
  const double speed = task.speed();
  if (!task.isRunning() || speed <= 0 || paused) return {};
  char pace[32];
  std::snprintf(pace, sizeof pace, speed < 10 ? "%.1fx" : "%.0fx", speed);
  return std::string(pace) + ", " + ClockTimeText(task.secondsLeft()) + " left";
}

// The pause test has to match the one in data(), or the time-left cell could change without
// Reload() noticing.
TaskTableModel::RowState TaskTableModel::StateOf(const EncodingTask& task) const {
  return RowState{task.status(),
                  task.profile(),
                  task.quality(),
                  task.name(),
                  TimeLeftText(task, task.state() == JobState::kPaused || controller_.isPause()),
                  task.progression(),
                  task.bForConvert()};
}

void TaskTableModel::Reload() {
  const std::vector<std::shared_ptr<EncodingTask>> now = controller_.tasks();
  // Rows that left the list, from the last one, each announced on its own.
  for (int row = static_cast<int>(rows_.size()) - 1; row >= 0; --row) {
    // Walking backwards keeps the lower indexes valid after an erase: with A B C D shown and A C
    // listed now, row 3 goes first, then row 1.
    if (std::find(now.begin(), now.end(), rows_[static_cast<std::size_t>(row)]) != now.end())
      continue;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    shown_.erase(shown_.begin() + row);
    endRemoveRows();
  }
  // What stays must be in the same order as before, or the model starts over.
  const bool same_order =
      rows_.size() <= now.size() && std::equal(rows_.begin(), rows_.end(), now.begin());
  // The size test comes first because std::equal reads as many elements from now as rows_ holds.
  // Only additions at the end pass: A B followed by A X B differs at row 1 and resets the model.
  if (!same_order) {
    beginResetModel();
    rows_ = now;
    shown_.clear();
    for (const auto& t : rows_) shown_.push_back(StateOf(*t));
    endResetModel();
    return;
  }
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    RowState state = StateOf(*rows_[row]);
    if (state == shown_[row]) continue;
    shown_[row] = std::move(state);
    const int r = static_cast<int>(row);
    // RowState does not tell which column differs, so the whole row is announced.
    emit dataChanged(index(r, 0), index(r, kColumns - 1));
  }
  if (now.size() > rows_.size()) {
    // The kept rows are known to be the start of now, so the rest is new. The last row is
    // inclusive: growing from 3 rows to 5 announces 3 to 4.
    beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(now.size()) - 1);
    for (std::size_t row = rows_.size(); row < now.size(); ++row) {
      rows_.push_back(now[row]);
      shown_.push_back(StateOf(*now[row]));
    }
    endInsertRows();
  }
}
