/*
 * Runs a window load in this process, or splits it over child processes and speaks a line protocol
 * with them over pipes. The caller's side sends a command to the parts first and only then reads
 * their answers, so the parts work at the same time. A command gets one line back, except stop,
 * which gets a report of several lines closed by "end". The child's side rebuilds its options from
 * name=value arguments and obeys commands until stop or the end of its input. Start creates the
 * processes and pipes, so the other commands need it first, and Stop fills the merged report.
 */
#include "site/spread_load.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "site/child_process.h"

namespace corvalo::bench {

namespace {

// {3, 7} becomes "3,7"; an empty list becomes an empty text, which SplitNumbers turns back into an
// empty list.
std::string JoinNumbers(const std::vector<int>& numbers) {
  std::string out;
  for (int n : numbers) out += (out.empty() ? "" : ",") + std::to_string(n);
  return out;
}

std::vector<int> SplitNumbers(const std::string& text) {
  std::vector<int> numbers;
  std::istringstream in(text);
  for (std::string word; std::getline(in, word, ',');) numbers.push_back(std::stoi(word));
  return numbers;
}

// The samples go as text, one kind a line: "latency<TAB>kind<TAB>v v v".
void WriteValues(FILE* out, const std::vector<double>& values) {
  // Six significant digits, so 1234.5678 goes as 1234.57. The space before each value is skipped
  // by strtod in ReadValues.
  for (double v : values) std::fprintf(out, " %.6g", v);
  std::fputc('\n', out);
}

// strtod leaves `end` at `at` when no number follows, and that ends the loop, at the end of the
// text or at a word that is no number.
std::vector<double> ReadValues(const std::string& text) {
  std::vector<double> values;
  const char* at = text.c_str();
  char* end = nullptr;
  for (;;) {
    const double v = std::strtod(at, &end);
    if (end == at) break;
    values.push_back(v);
    at = end;
  }
  return values;
}

// The line kinds and their fields must match what ReadReport takes apart, since it throws on a
// kind it does not know. Tabs separate the fields because error kinds hold spaces and colons
// themselves, as in "CHAT_SYNC: no room state".
void WriteReport(FILE* out, const LoadReport& report) {
  std::fprintf(out, "measured\t%.6f\n", report.measured_seconds);
  std::fprintf(out, "entered\t%d\nstopped\t%d\n", report.entered, report.stopped);
  for (const auto& [kind, values] : report.latency_ms) {
    std::fprintf(out, "latency\t%s\t", kind.c_str());
    WriteValues(out, values);
  }
  for (const auto& [kind, count] : report.errors)
    std::fprintf(out, "error\t%s\t%lld\n", kind.c_str(), static_cast<long long>(count));
  std::fprintf(out, "delivery\t");
  WriteValues(out, report.delivery_ms);
  std::fprintf(out, "delivery_answer\t");
  WriteValues(out, report.delivery_from_answer_ms);
  std::fprintf(out, "recovery\t");
  WriteValues(out, report.recovery_ms);
  std::fprintf(out, "acknowledged\t");
  for (const SavedMessage& m : report.acknowledged) std::fprintf(out, " %d %d", m.room, m.seq);
  std::fprintf(out, "\nend\n");
  std::fflush(out);
}

}  // namespace

// One part: its process and both ends of the conversation.
struct SpreadLoad::Part {
  LoadOptions options;
  pid_t pid = 0;
  int commands = -1;        // its standard input
  FILE* replies = nullptr;  // its protocol output

  // Stop resets all three fields once a part has ended well, so this acts only on what is left
  // over. A child still there is killed, not asked, and then reaped so that no zombie stays.
  ~Part() {
    if (commands >= 0) ::close(commands);
    if (replies != nullptr) std::fclose(replies);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The names before '=' are the keys RunLoadPartIfAsked looks up; one missing there ends the part
  // with an error. A new option that parts need has to be added in both places.
  void Spawn() {
    std::vector<std::string> args = {"/proc/self/exe",
                                     "--load-part",
                                     "port=" + std::to_string(options.port),
                                     "rooms=" + JoinNumbers(options.rooms),
                                     "windows=" + std::to_string(options.windows),
                                     "refresh=" + std::to_string(options.refresh_ms),
                                     "talk=" + std::to_string(options.talk ? 1 : 0),
                                     "talkers=" + std::to_string(options.talkers_per_room),
                                     "threads=" + std::to_string(options.threads),
                                     "arrivals=" + std::to_string(options.arrivals_per_second),
                                     "tag=" + options.name_tag,
                                     "own=" + std::to_string(options.own_addresses ? 1 : 0),
                                     "first=" + std::to_string(options.first_number)};
    // The pointers lead into the strings of `args`, which must stay unchanged until the exec. All
    // of it is built before the fork because the child may not allocate memory.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int to[2], from[2];
    // O_CLOEXEC keeps parts spawned later from inheriting these ends; a stray copy of the writing
    // end would keep this part from seeing the end of its input. dup2 makes the child's own copies
    // without the flag.
    if (::pipe2(to, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    if (::pipe2(from, O_CLOEXEC) != 0) {
      ::close(to[0]);
      ::close(to[1]);
      throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    if (pid < 0) {
      ::close(to[1]);
      ::close(from[0]);
      pid = 0;
      throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    }
    // A failed exec is not noticed here: the child leaves with 127, and the next Send or ReadLine
    // throws on the broken pipe.
    commands = to[1];
    replies = ::fdopen(from[0], "r");
  }

  // Needs SIGPIPE ignored, as Start sets it: writing to an ended part then returns -1 and becomes
  // the exception. A short write counts as a failure too.
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(commands, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("a load part stopped reading its commands");
  }

  // Blocks until a whole line has come and returns it without its newline. A line cut off by the
  // end of the pipe is dropped and reported as an error.
  std::string ReadLine() {
    std::string line;
    for (int c; (c = std::fgetc(replies)) != EOF;) {
      if (c == '\n') return line;
      line += static_cast<char>(c);
    }
    throw std::runtime_error("a load part ended before it answered (see its stderr)");
  }

  // Adds one part's report to what earlier parts left in `into`: counts are summed and samples
  // appended.
  void ReadReport(LoadReport& into) {
    for (std::string line = ReadLine(); line != "end"; line = ReadLine()) {
      const size_t tab = line.find('\t');
      const std::string what = line.substr(0, tab);
      const std::string rest = tab == std::string::npos ? "" : line.substr(tab + 1);
      const size_t second = rest.find('\t');
      if (what == "measured") {
        // The parts measure the same stretch side by side, so the longest counts, not the sum: two
        // parts of 60 s give 60 s, and rates come out over all samples in that time.
        into.measured_seconds = std::max(into.measured_seconds, std::stod(rest));
      } else if (what == "entered") {
        into.entered += std::stoi(rest);
      } else if (what == "stopped") {
        into.stopped += std::stoi(rest);
      } else if (what == "latency") {
        // For the rest "lobby<TAB> 1.5 2" `second` is 5: the kind is "lobby", and the samples
        // start after the tab.
        auto& values = into.latency_ms[rest.substr(0, second)];
        const std::vector<double> more = ReadValues(rest.substr(second + 1));
        values.insert(values.end(), more.begin(), more.end());
      } else if (what == "error") {
        into.errors[rest.substr(0, second)] += std::stoll(rest.substr(second + 1));
      } else if (what == "delivery" || what == "delivery_answer" || what == "recovery") {
        auto& values = what == "delivery"          ? into.delivery_ms
                       : what == "delivery_answer" ? into.delivery_from_answer_ms
                                                   : into.recovery_ms;
        const std::vector<double> more = ReadValues(rest);
        values.insert(values.end(), more.begin(), more.end());
      } else if (what == "acknowledged") {
        std::istringstream in(rest);
        for (SavedMessage m; in >> m.room >> m.seq;) into.acknowledged.push_back(m);
      } else {
        throw std::runtime_error("a load part's report has a line of kind " + what);
      }
    }
  }
};

SpreadLoad::SpreadLoad(LoadOptions options, int processes) : options_(std::move(options)) {
  const int rooms = static_cast<int>(options_.rooms.size());
  // At least one part and no more than there are rooms, so no part is left without a room: 4
  // processes for 3 rooms give 3 parts, and 0 processes give 1.
  const int count = std::min(std::max(1, processes), std::max(1, rooms));
  if (count == 1) {
    local_ = std::make_unique<WindowLoad>(options_);
    return;
  }
  // Window i of the whole goes to room i % rooms, as in one process; part k
  // takes the rooms k, k + count, ... and the windows they would have had.
  int first = options_.first_number;
  for (int k = 0; k < count; ++k) {
    auto part = std::make_unique<Part>();
    part->options = options_;
    part->options.trace = nullptr;
    part->options.rooms.clear();
    part->options.windows = 0;
    for (int j = k; j < rooms; j += count) {
      part->options.rooms.push_back(options_.rooms[static_cast<size_t>(j)]);
      // With 8 windows, 3 rooms and 2 parts, rooms 0 and 1 get 3 windows and room 2 gets 2, so
      // part 0 (rooms 0 and 2) has 5 and part 1 has 3. Rooms with one extra come first in a part's
      // list, so WindowLoad's own number % rooms deals them out the same way.
      part->options.windows += options_.windows / rooms + (j < options_.windows % rooms ? 1 : 0);
    }
    // Numbers run on from part to part (0 to 4, then from 5 in the example above), because login
    // names and own addresses are made from them and must not collide.
    part->options.first_number = first;
    first += part->options.windows;
    // Rounded up: 4 threads over 3 parts give 2 each.
    part->options.threads = std::max(1, (options_.threads + count - 1) / count);
    // Each part gets the share of arrivals that its windows are of the whole, so the parts fill at
    // about the same pace: of 100 a second, 5 of 8 windows get 62. The product is taken in 64 bits
    // against overflow, and the floor of 1 keeps a small part arriving.
    part->options.arrivals_per_second =
        std::max(1, static_cast<int>(static_cast<int64_t>(options_.arrivals_per_second) * part->options.windows /
                                     std::max(1, options_.windows)));
    parts_.push_back(std::move(part));
  }
}

// Without a Stop before, the parts are killed by their own destructors and their samples are lost.
SpreadLoad::~SpreadLoad() {
  if (local_) local_->Stop();
}

void SpreadLoad::Start() {
  if (local_) return local_->Start();
  // A part that ended shows as an error on its pipe, not as a signal here.
  ::signal(SIGPIPE, SIG_IGN);
  // Every process exists before the first is told to start, so their windows begin to arrive
  // nearly together. Should a later step throw, the parts already running are ended with this
  // object.
  for (auto& part : parts_) part->Spawn();
  for (auto& part : parts_) part->Send("start");
  for (auto& part : parts_) part->ReadLine();
}

// The parts wait side by side, so this takes about `seconds` in all, not that long for each part.
// The sum is below the number of windows when time ran out.
int SpreadLoad::WaitUntilEntered(double seconds) {
  if (local_) return local_->WaitUntilEntered(seconds);
  for (auto& part : parts_) part->Send("entered " + std::to_string(seconds));
  int entered = 0;
  for (auto& part : parts_) entered += std::stoi(part->ReadLine());
  return entered;
}

bool SpreadLoad::WaitUntilUserListsQuiet(std::chrono::milliseconds quiet, double seconds) {
  if (local_) return local_->WaitUntilUserListsQuiet(quiet, seconds);
  for (auto& part : parts_) part->Send("quiet " + std::to_string(quiet.count()) + " " + std::to_string(seconds));
  bool all = true;
  // ReadLine stands before `&& all` so that it runs even after a "0"; a skipped answer would stay
  // in the pipe and be taken for the reply to the next command.
  for (auto& part : parts_) all = part->ReadLine() == "1" && all;
  return all;
}

// Each part notes the time when the command reaches it; once this returns, all of them are
// measuring.
void SpreadLoad::BeginMeasure() {
  if (local_) return local_->BeginMeasure();
  for (auto& part : parts_) part->Send("begin");
  for (auto& part : parts_) part->ReadLine();
}

// A request belongs to the stretch by when it began, so one still under way now is counted when
// its answer comes.
void SpreadLoad::EndMeasure() {
  if (local_) return local_->EndMeasure();
  for (auto& part : parts_) part->Send("end");
  for (auto& part : parts_) part->ReadLine();
}

void SpreadLoad::Stop() {
  if (local_) return local_->Stop();
  if (stopped_) return;
  // Set before anything can throw, so a second call after a failure does not talk to the parts
  // again.
  stopped_ = true;
  for (auto& part : parts_) part->Send("stop");
  for (auto& part : parts_) {
    // The report is read to its end before waitpid: a part whose report is larger than the pipe
    // holds blocks in its write until someone reads, and waiting first would never return.
    part->ReadReport(report_);
    std::fclose(part->replies);
    part->replies = nullptr;
    ::close(part->commands);
    part->commands = -1;
    int status = 0;
    ::waitpid(part->pid, &status, 0);
    // Once reaped, the number may go to another process, so the destructor must not find it here.
    part->pid = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("a load part failed at its end");
  }
}

// With parts this stays empty until Stop has gathered their reports.
LoadReport SpreadLoad::Report() const { return local_ ? local_->Report() : report_; }

int RunLoadPartIfAsked(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--load-part") != 0) return -1;
  try {
    std::map<std::string, std::string> given;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      // Splits at the first '=', so a value may hold further ones.
      const size_t equals = arg.find('=');
      if (equals == std::string::npos) throw std::invalid_argument("a load part's argument without '=': " + arg);
      given[arg.substr(0, equals)] = arg.substr(equals + 1);
    }
    LoadOptions options;
    options.port = static_cast<uint16_t>(std::stoi(given.at("port")));
    options.rooms = SplitNumbers(given.at("rooms"));
    options.windows = std::stoi(given.at("windows"));
    options.refresh_ms = std::stoi(given.at("refresh"));
    options.talk = given.at("talk") == "1";
    options.talkers_per_room = std::stoi(given.at("talkers"));
    options.threads = std::stoi(given.at("threads"));
    options.arrivals_per_second = std::stoi(given.at("arrivals"));
    options.name_tag = given.at("tag");
    options.own_addresses = given.at("own") == "1";
    options.first_number = std::stoi(given.at("first"));
    // The replies keep the standard output's pipe; anything else printed goes to stderr.
    FILE* replies = ::fdopen(::dup(1), "w");
    ::dup2(2, 1);
    if (replies == nullptr) throw std::runtime_error("no reply pipe");
    RaiseOpenFileLimit(1 << 18);
    WindowLoad load(options);
    // Commands are taken strictly one by one: the next is not read until the current one has
    // returned and been answered.
    for (std::string line; std::getline(std::cin, line);) {
      std::istringstream in(line);
      std::string verb;
      in >> verb;
      if (verb == "start") {
        load.Start();
        std::fprintf(replies, "ok\n");
      } else if (verb == "entered") {
        double seconds = 0;
        in >> seconds;
        std::fprintf(replies, "%d\n", load.WaitUntilEntered(seconds));
      } else if (verb == "quiet") {
        long long quiet_ms = 0;
        double seconds = 0;
        in >> quiet_ms >> seconds;
        std::fprintf(replies, "%d\n",
                     load.WaitUntilUserListsQuiet(std::chrono::milliseconds(quiet_ms), seconds) ? 1 : 0);
      } else if (verb == "begin") {
        load.BeginMeasure();
        std::fprintf(replies, "ok\n");
      } else if (verb == "end") {
        load.EndMeasure();
        std::fprintf(replies, "ok\n");
      } else if (verb == "stop") {
        // Stop joins the loop threads, which own their tallies while they run; only then can
        // Report read them.
        load.Stop();
        WriteReport(replies, load.Report());
        // Leaves without reaching the flush below, which is why WriteReport flushes for itself.
        return 0;
      } else {
        throw std::invalid_argument("a load part's unknown command: " + line);
      }
      // A pipe is fully buffered by stdio: without this the short answer would stay here while the
      // caller waits for it.
      std::fflush(replies);
    }
    return 0;  // the caller went away: the windows close with the load
  } catch (const std::exception& e) {
    std::cerr << "load part: " << e.what() << '\n';
    // The exit closes the reply pipe, so a caller waiting in ReadLine gets an exception instead of
    // hanging.
    return 1;
  }
}

}  // namespace corvalo::bench
