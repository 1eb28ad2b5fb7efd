#include "engine/xls_reader.h"

#include "engine/split_error.h"

namespace tessaline {

Table read_xls(const std::string&, const SheetSelector&, std::optional<std::size_t>) {
  throw SplitError("暂不支持读取 .xls 工作簿");
}

}  // namespace tessaline
