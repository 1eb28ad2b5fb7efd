/*
 * Treats every number format as plain, whatever the arguments; the number, date and duration
 * conversions throw SplitError.
 */
#include "engine/cell_text.h"

#include "engine/split_error.h"

namespace tessaline {

NumberKind classify_number_format(int, std::string_view) { return NumberKind::Plain; }
std::string number_text(double) { throw SplitError("尚未实现"); }
std::string date_text(double, bool) { throw SplitError("尚未实现"); }
std::string duration_text(double) { throw SplitError("尚未实现"); }

}  // namespace tessaline
