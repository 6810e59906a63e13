#include "jobs/encoding_task.h"

void EncodingTask::setOutputOption(const ConversionOption* option) {
  if (option == outputOption_.get()) return;
  auto copy = std::make_unique<ConversionOption>();
  if (option) *copy = *option;
  outputOption_ = std::move(copy);
}
