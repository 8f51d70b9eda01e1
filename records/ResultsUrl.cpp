#include "records/ResultsUrl.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace records {

namespace {
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

std::string ResultsUrl::LocalPath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = ::getpwuid(::getuid());
      home = pw ? pw->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.local/share";
  }
  return base + "/vantrel/results.db";
}

bool ResultsUrl::Parse(const std::string& given, ResultsUrl& out, std::string& error) {
  std::string text = given;
  if (text.empty()) {
    const char* env = std::getenv("VANTREL_RESULTS");
    text = env ? env : "";
  }
  out = ResultsUrl{};
  if (text.empty()) {
    out.path = LocalPath();
    return true;
  }
  if (text == "none") {
    out.kind = Kind::kNone;
    return true;
  }
  if (StartsWith(text, "sqlite:")) {
    out.path = text.substr(7);
    if (StartsWith(out.path, "//")) out.path = out.path.substr(2);  // sqlite:///abs/path
    if (out.path.empty()) {
      error = "--results sqlite: needs a file, e.g. sqlite:/var/lib/vantrel/results.db";
      return false;
    }
    return true;
  }
  if (StartsWith(text, "postgresql://") || StartsWith(text, "postgres://")) {
    out.kind = Kind::kPostgres;
    out.url = text;
    return true;
  }
  error = "--results " + text +
          ": expected sqlite:PATH, postgresql://... (a libpq URL) or none";
  return false;
}

std::string ResultsUrl::Shown() const {
  switch (kind) {
    case Kind::kNone:
      return "none";
    case Kind::kSqlite:
      return path;
    case Kind::kPostgres: {
      // postgresql://user:secret@host/db -> postgresql://user@host/db
      std::string s = url;
      const size_t scheme = s.find("://") + 3;
      const size_t at = s.find('@', scheme);
      const size_t colon = s.find(':', scheme);
      if (at != std::string::npos && colon != std::string::npos && colon < at)
        s.erase(colon, at - colon);
      return s;
    }
  }
  return "";
}

}  // namespace records
