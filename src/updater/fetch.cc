#include "updater/fetch.h"

#include "core/build_settings.h"

namespace tovarix {

releaseSources buildSources() { return {std::string(releaseBase), std::string(githubBase)}; }

Result<httpAnswer> httpFetch(const Context& ctx, const httpAsk& ask) {
  httpsRequest req;
  req.url = ask.url;
  req.bodyCap = ask.bodyCap;
  req.head = ask.head;
  req.follow = ask.follow;
  auto answer = httpsGet(ctx, req);
  if (!answer) {
    Error e = answer.error();
    e.text = ask.url + ": " + e.text;
    return e;
  }
  if (answer->bodyErr) answer->bodyErr->text = ask.url + ": " + answer->bodyErr->text;
  return answer;
}

}  // namespace tovarix
