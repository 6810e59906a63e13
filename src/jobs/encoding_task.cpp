#include "jobs/encoding_task.h"

void EncodingTask::setOutputOption(const ConversionOption* option) {
  auto copy = std::make_unique<ConversionOption>();
  std::unique_ptr<ConversionOption> previous;
  std::lock_guard lock(mutex_);
  if (option == outputOption_.get()) return;
  if (option) *copy = *option;
  previous = std::move(outputOption_);
  outputOption_ = std::move(copy);
  ++revision_;
}

ConversionOption EncodingTask::OptionSnapshot() const {
  std::lock_guard lock(mutex_);
  return outputOption_ ? *outputOption_ : ConversionOption{};
}
