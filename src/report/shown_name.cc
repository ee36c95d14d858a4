#include "report/shown_name.h"

namespace tovarix {

std::string shownName(const resolver& r) { return r.Name; }

}  // namespace tovarix
