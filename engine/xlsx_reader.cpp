/*
 * Refuses every .xlsx/.xlsm read by throwing SplitError, touching neither path, sheet nor row
 * limit.
 */
#include "engine/xlsx_reader.h"

#include "engine/split_error.h"

namespace tessaline {

Table read_xlsx(const std::string&, const SheetSelector&, std::optional<std::size_t>) {
  throw SplitError("暂不支持读取 .xlsx/.xlsm 工作簿");
}

}  // namespace tessaline
