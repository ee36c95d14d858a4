#include "report/shown_name.h"

#include "roster/target.h"
#include "ui/catalog.h"

namespace tovarix {

std::string shownName(const resolver& r) { return r.Group == kSystemGroup ? T("system", r.Name) : r.Name; }

}  // namespace tovarix
