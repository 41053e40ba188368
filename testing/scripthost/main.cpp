// scripthost: registers server modules and drives one scriptable object as a page or script would.
// Usage is in testing/scripthost/README.md.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "testing/scripthost/CallLine.h"
#include "testing/scripthost/ScriptObject.h"
#include "testing/scripthost/ServerModule.h"

namespace {

using scripthost::ExitCode;

// Shares its name with the exit code scripthost::kUsage, so the code has to be written qualified
// in this file.
const char kUsage[] =
    "usage: scripthost register [--user] MODULE\n"
    "       scripthost unregister [--user] MODULE\n"
    "       scripthost install MODULE [COMMANDLINE]\n"
    "       scripthost uninstall MODULE [COMMANDLINE]\n"
    "       scripthost call [--page] [--no-init] OBJECT METHOD [ARGUMENT...]\n"
    "       scripthost run [--page] [--no-init] OBJECT FILE\n"
    "       scripthost list [--no-init] OBJECT\n";

ExitCode Usage() {
  std::fputs(kUsage, stderr);
  return scripthost::kUsage;
}

struct Options {
  bool page = false;
  bool init = true;
  bool user = false;
  std::vector<std::string> words;
};

// Flags count only before the first other word; from there on all words are kept as they are.
// "call --page Obj Method --user" sets page and passes --user to the method as text. An unknown
// flag also ends the flags and becomes the first word.
Options ReadOptions(int argc, char** argv, int from) {
  Options options;
  bool flags = true;
  for (int i = from; i < argc; ++i) {
    std::string word = argv[i];
    if (flags && word == "--page") options.page = true;
    else if (flags && word == "--no-init") options.init = false;
    else if (flags && word == "--user") options.user = true;
    else {
      flags = false;
      options.words.push_back(word);
    }
  }
  return options;
}

ExitCode Registration(const std::string& command, const Options& options) {
  const auto& w = options.words;
  if (command == "register" || command == "unregister") {
    if (w.size() != 1) return Usage();
    std::string user = "user";
    bool install = command == "register";
    // With --user, registering goes through DllInstall with the command line "user", and install
    // tells registering from unregistering.
    if (options.user) return scripthost::RunRegistration(w[0], "DllInstall", install, &user);
    return scripthost::RunRegistration(w[0], install ? "DllRegisterServer" : "DllUnregisterServer", install, nullptr);
  }
  if (w.empty() || w.size() > 2) return Usage();
  // An omitted command line becomes null, which differs from an empty one given on the command
  // line.
  return scripthost::RunRegistration(w[0], "DllInstall", command == "install", w.size() == 2 ? &w[1] : nullptr);
}

// Runs the calls in order on the same object, so state the object keeps carries over from line to
// line. The first malformed line or failed call ends the run, and its code becomes the exit code.
ExitCode RunFile(scripthost::ScriptObject& object, const std::string& file) {
  std::ifstream stream;
  std::istream* in = &std::cin;
  if (file != "-") {
    stream.open(file);
    if (!stream) {
      std::fprintf(stderr, "scripthost: cannot read %s\n", file.c_str());
      return scripthost::kFailed;
    }
    in = &stream;
  }
  std::string line, error;
  for (int number = 1; std::getline(*in, line); ++number) {
    scripthost::CallLine call;
    if (!scripthost::ParseScriptLine(line, &call, &error)) {
      // An empty error marks a blank or comment line; it is skipped but still counted, so reported
      // numbers match the file.
      if (error.empty()) continue;
      std::fprintf(stderr, "scripthost: %s line %d: %s\n", file.c_str(), number, error.c_str());
      return scripthost::kUsage;
    }
    ExitCode code = object.Call(call);
    if (code != scripthost::kOk) return code;
  }
  return scripthost::kOk;
}

// Checks the word count for the command, then parses the arguments of a call before creating the
// object, so a malformed number ends with kUsage without loading any server.
ExitCode Drive(const std::string& command, const Options& options) {
  const auto& w = options.words;
  if (w.empty() || (command == "call" && w.size() < 2) || (command == "run" && w.size() != 2) ||
      (command == "list" && w.size() != 1))
    return Usage();
  scripthost::CallLine call;
  if (command == "call") {
    call.method = w[1];
    std::string error;
    for (size_t i = 2; i < w.size(); ++i) {
      scripthost::CallArgument argument{};
      if (!scripthost::ParseArgument(w[i], &argument, &error)) {
        std::fprintf(stderr, "scripthost: %s\n", error.c_str());
        return scripthost::kUsage;
      }
      call.arguments.push_back(argument);
    }
  }
  ExitCode code = scripthost::kOk;
  {
    // The inner scope releases the object before CoFreeUnusedLibraries, which can unload an
    // in-process server only once nothing of it is in use.
    scripthost::ScriptObject object;
    code = object.Create(w[0], options.page);
    if (code == scripthost::kOk) {
      if (command == "call") code = object.Call(call);
      else if (command == "run") code = RunFile(object, w[1]);
      else code = object.List();
    }
  }
  CoFreeUnusedLibraries();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  Options options = ReadOptions(argc, argv, 2);
  bool registration = command == "register" || command == "unregister" || command == "install" ||
                      command == "uninstall";
  bool driving = command == "call" || command == "run" || command == "list";
  // An unknown command is turned away before COM is initialised.
  if (!registration && !driving) return Usage();
  if (options.init) CoInitialize(nullptr);
  ExitCode code = registration ? Registration(command, options) : Drive(command, options);
  // Drive has released its object by now; a release after CoUninitialize could run into an
  // unloaded server.
  if (options.init) CoUninitialize();
  return code;
}
