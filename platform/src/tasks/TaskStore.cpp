/*
 * Keeps each task as a small XML file in a Tasks folder under ConfigRoot, and mirrors a task that
 * has a logon trigger as a desktop autostart entry. SaveTask writes both files from a TaskData and
 * RemoveTask deletes both, while LoadTask reads only the XML. File names are built directly from
 * the task name, so callers must pass names that TaskNameOf has accepted. The XML code knows just
 * the fixed layout that TaskXml writes and is not a general parser.
 */
#include "TaskStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../core/kernel_text.h"
#include "../system/command_line.h"
#include "platform/paths.h"

namespace platform {
namespace tasks {
namespace {

// The store's words for the enumerations, indexed by value.
const char* const kLogonTypes[] = {"None", "Password", "S4U", "InteractiveToken"};
const char* const kRunLevels[] = {"LeastPrivilege", "HighestAvailable"};
const char* const kInstancePolicies[] = {"Parallel", "Queue", "IgnoreNew", "StopExisting"};

// An unknown or missing word gives the fallback, so an unfamiliar value in a file loads as a
// default instead of failing the whole task.
template <size_t N>
int IndexOf(const char* const (&words)[N], const std::string& word, int fallback) {
  for (size_t i = 0; i < N; ++i)
    if (word == words[i]) return static_cast<int>(i);
  return fallback;
}

constexpr size_t kMaxNameBytes = 200;

std::string StoreFolder() { return ConfigRoot() + "/Tasks"; }
std::string TaskFile(const std::u16string& name) { return StoreFolder() + "/" + text::Utf16ToUtf8(name) + ".xml"; }

std::string AutostartFolder() {
  // XDG_CONFIG_HOME counts only when it is an absolute path; an unset, empty or relative value
  // falls back to .config under HOME.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/autostart";
}
std::string AutostartFile(const std::u16string& name) {
  return AutostartFolder() + "/tokensuite-task-" + text::Utf16ToUtf8(name) + ".desktop";
}

// Starting at 1 steps over a leading slash: /a/b makes /a at position 2, then /a/b at position 4,
// the end of the string. A folder that already exists is accepted, so repeated calls succeed.
bool MakeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Writes a whole file through a temporary beside it, so a reader sees the old or the new one.
bool WriteFileWhole(const std::string& folder, const std::string& path, const std::string& content) {
  if (!MakeFolders(folder)) return false;
  std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    // A failed open or write leaves the stream in an error state, so this one test covers them as
    // well as the flush. The enclosing block closes the file before the rename.
    if (!out.flush()) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  // On POSIX, rename replaces the target in one step, but only within one file system, hence a
  // temporary in the same folder.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

std::string XmlEscape(const std::string& value) {
  std::string out;
  // With a signed char, UTF-8 bytes from 0x80 up would be negative and fall into the
  // control-character branch, which is meant for bytes such as a newline, written as &#10;.
  for (unsigned char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (c < 0x20) out += "&#" + std::to_string(c) + ";";
        else out += static_cast<char>(c);
    }
  }
  return out;
}

std::string XmlUnescape(const std::string& value) {
  static const std::pair<const char*, char> kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  std::string out;
  for (size_t i = 0; i < value.size();) {
    if (value[i] != '&') {
      out += value[i++];
      continue;
    }
    size_t end = value.find(';', i);
    if (end == std::string::npos) break;
    std::string entity = value.substr(i, end + 1 - i);
    // For &#10; the size is 5 and the digits start at offset 2; strtol stops at the semicolon and
    // gives 10. Only the decimal form is understood, and an unknown named entity is dropped.
    if (entity.size() > 3 && entity[1] == '#') {
      out += static_cast<char>(std::strtol(entity.c_str() + 2, nullptr, 10));
    } else {
      for (const auto& known : kEntities)
        if (entity == known.first) out += known.second;
    }
    i = end + 1;
  }
  return out;
}

std::string Element(const std::string& tag, const std::string& value) { return "<" + tag + ">" + XmlEscape(value) + "</" + tag + ">"; }
std::string Element(const std::string& tag, const std::u16string& value) { return Element(tag, text::Utf16ToUtf8(value)); }
const char* Bool(bool value) { return value ? "true" : "false"; }

// The text of the first <tag> at or after *from; *from moves past it. False when there is none.
bool ReadElement(const std::string& xml, const std::string& tag, size_t* from, std::string* value) {
  // Tags are matched as exact text, so one with attributes is not found. On failure *from and
  // *value keep what they had, which is why Field returns an empty string for a missing tag.
  std::string open = "<" + tag + ">", close = "</" + tag + ">";
  size_t start = xml.find(open, *from);
  if (start == std::string::npos) return false;
  start += open.size();
  size_t end = xml.find(close, start);
  if (end == std::string::npos) return false;
  *value = XmlUnescape(xml.substr(start, end - start));
  *from = end + close.size();
  return true;
}

std::string Field(const std::string& xml, const std::string& tag) {
  size_t from = 0;
  std::string value;
  ReadElement(xml, tag, &from, &value);
  return value;
}

std::string TaskXml(const TaskData& data) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Task>\n";
  xml += "  <RegistrationInfo>" + Element("Author", data.author) + "</RegistrationInfo>\n  <Triggers>";
  for (TASK_TRIGGER_TYPE2 type : data.triggers)
    if (type == TASK_TRIGGER_LOGON) xml += "<LogonTrigger></LogonTrigger>";
  // The enum values index the word tables unchecked, so they must be in range. The setters in
  // TaskDefinition.cpp and the IndexOf calls in ParseTask keep them there.
  xml += "</Triggers>\n  <Principals><Principal>" + Element("LogonType", kLogonTypes[data.logonType]) +
         Element("RunLevel", kRunLevels[data.runLevel]) + "</Principal></Principals>\n  <Settings>" +
         Element("StopIfGoingOnBatteries", Bool(data.stopIfGoingOnBatteries)) +
         Element("DisallowStartIfOnBatteries", Bool(data.disallowStartIfOnBatteries)) +
         Element("AllowDemandStart", Bool(data.allowDemandStart)) +
         Element("StartWhenAvailable", Bool(data.startWhenAvailable)) +
         Element("MultipleInstancesPolicy", kInstancePolicies[data.multipleInstances]) + "</Settings>\n  <Actions>";
  for (const auto& action : data.actions)
    xml += "<Exec>" + Element("Command", action->path) + Element("Arguments", action->arguments) + "</Exec>";
  return xml + "</Actions>\n</Task>\n";
}

std::shared_ptr<TaskData> ParseTask(const std::string& xml) {
  auto data = std::make_shared<TaskData>();
  data->author = text::Utf8ToUtf16(Field(xml, "Author"));
  data->logonType = static_cast<TASK_LOGON_TYPE>(IndexOf(kLogonTypes, Field(xml, "LogonType"), TASK_LOGON_NONE));
  data->runLevel = static_cast<TASK_RUNLEVEL_TYPE>(IndexOf(kRunLevels, Field(xml, "RunLevel"), TASK_RUNLEVEL_LUA));
  // Only the exact word true turns a flag on. A missing element therefore loads as false, even
  // where a new TaskData starts with true.
  data->stopIfGoingOnBatteries = Field(xml, "StopIfGoingOnBatteries") == "true";
  data->disallowStartIfOnBatteries = Field(xml, "DisallowStartIfOnBatteries") == "true";
  data->allowDemandStart = Field(xml, "AllowDemandStart") == "true";
  data->startWhenAvailable = Field(xml, "StartWhenAvailable") == "true";
  data->multipleInstances = static_cast<TASK_INSTANCES_POLICY>(
      IndexOf(kInstancePolicies, Field(xml, "MultipleInstancesPolicy"), TASK_INSTANCES_IGNORE_NEW));
  if (xml.find("<LogonTrigger>") != std::string::npos) data->triggers.push_back(TASK_TRIGGER_LOGON);
  size_t from = 0;
  std::string exec;
  while (ReadElement(xml, "Exec", &from, &exec)) {
    auto action = std::make_shared<ExecData>();
    action->path = text::Utf8ToUtf16(Field(exec, "Command"));
    action->arguments = text::Utf8ToUtf16(Field(exec, "Arguments"));
    data->actions.push_back(action);
  }
  return data;
}

// One argument in double quotes, with the characters the Exec key reserves escaped.
std::string QuoteExecArgument(const std::string& argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A single percent sign starts a field code in the Exec key, so 50% must be written as 50%%.
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// The string-value escapes of a desktop entry, applied after the Exec quoting.
std::string EscapeValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The Exec value carries two layers of escaping: the argument a$b is first quoted as "a\$b", and
// EscapeValue then makes it "a\\$b". The name is not a command, so it gets only the second layer.
std::string AutostartEntry(const std::u16string& name, const ExecData& action) {
  std::string exec = AutostartExec(HostPath(text::Utf16ToUtf8(action.path)), text::Utf16ToUtf8(action.arguments));
  return "[Desktop Entry]\nType=Application\nName=" + EscapeValue(text::Utf16ToUtf8(name)) +
         "\nExec=" + EscapeValue(exec) + "\nNoDisplay=true\n";
}

}  // namespace

// Both \Backup and Backup give Backup, while \A\B is refused, because a separator would change the
// folder the file lands in. An embedded null would cut the file path short, so it is refused too.
// *name is written only on success.
bool TaskNameOf(const std::u16string& path, std::u16string* name) {
  std::u16string plain = !path.empty() && path[0] == u'\\' ? path.substr(1) : path;
  if (plain.empty() || plain == u"." || plain == u"..") return false;
  if (plain.find_first_of(u"\\/", 0, 2) != std::u16string::npos || plain.find(u'\0') != std::u16string::npos)
    return false;
  if (text::Utf16ToUtf8(plain).size() > kMaxNameBytes) return false;
  *name = plain;
  return true;
}

std::string AutostartExec(const std::string& program, const std::string& arguments) {
  std::string exec = QuoteExecArgument(program);
  for (const std::string& argument : system::SplitCommandLine(arguments)) exec += " " + QuoteExecArgument(argument);
  return exec;
}

bool TaskExists(const std::u16string& name) { return access(TaskFile(name).c_str(), F_OK) == 0; }

HRESULT LoadTask(const std::u16string& name, std::shared_ptr<TaskData>* data) {
  std::ifstream in(TaskFile(name), std::ios::binary);
  // Every failure to open the file, not just its absence, is reported as not found.
  if (!in) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return E_FAIL;
  *data = ParseTask(content.str());
  return S_OK;
}

HRESULT SaveTask(const std::u16string& name, const TaskData& data) {
  // The entry goes first, so a failure leaves an older task as it was.
  std::string entry = AutostartFile(name);
  // An entry has one Exec line, so only the first action starts at login. The empty test guards
  // the front call below.
  bool autostart = data.HasLogonTrigger() && !data.actions.empty();
  if (autostart && !WriteFileWhole(AutostartFolder(), entry, AutostartEntry(name, *data.actions.front())))
    return E_ACCESSDENIED;
  if (!WriteFileWhole(StoreFolder(), TaskFile(name), TaskXml(data))) return E_ACCESSDENIED;
  // An update may have dropped the logon trigger, so an entry from an earlier save has to go.
  // Often there is none, so the result is ignored.
  if (!autostart) std::remove(entry.c_str());
  return S_OK;
}

HRESULT RemoveTask(const std::u16string& name) {
  // The store file decides the outcome: if it cannot be removed, the autostart entry is left in
  // place too.
  if (std::remove(TaskFile(name).c_str()) != 0)
    return errno == ENOENT ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_ACCESSDENIED;
  std::remove(AutostartFile(name).c_str());
  return S_OK;
}

}  // namespace tasks
}  // namespace platform
