#include "report/edge_text.h"

#include "report/rank.h"
#include "ui/catalog.h"

namespace tovarix {

std::string edgeHopText(const edgeHop& h) {
  switch (h.state) {
    case edgeState::measured: return fmtMS(h.rtt);
    case edgeState::blocked: return T("eh_blocked");
    case edgeState::notPublic: return T("eh_not_public");
    case edgeState::noAnswer: return T("eh_no_answer");
    case edgeState::error: return T("eh_error");
  }
  return "";
}

}  // namespace tovarix
