// Named objects between users: runs one case in a private /dev/shm and /run/lock (tmpfs in a mount
// namespace of its own), with processes of root and of user nobody. Needs root. Prints "started", then "ok" or
// "fail <what>". The case name is the first argument.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace {

constexpr int kDeadlineMs = 60000;
constexpr int kTakers = 8;
constexpr int kOpeners = 4;
constexpr int kRounds = 1000;
// How long the counting processes may take, together, on a busy machine under the sanitizers.
constexpr int kCountingDeadlineMs = 120000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ObjectPath(const std::string& name) { return platform::NamedMutexObjectPath(name); }

const char kLockFile[] = "/run/lock/tokensuite.locks";

// The folders where objects may live.
const char* const kObjectFolders[] = {"/dev/shm", "/run/lock"};

template <class T>
T* SharedBlock() {
  void* map = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return map == MAP_FAILED ? nullptr : new (map) T();
}

bool BecomeNobody() {
  const passwd* user = getpwnam("nobody");
  return user && setgroups(0, nullptr) == 0 && setresgid(user->pw_gid, user->pw_gid, user->pw_gid) == 0 &&
         setresuid(user->pw_uid, user->pw_uid, user->pw_uid) == 0;
}

// A child process that runs body and ends with its answer (0: as expected); it dies with this one.
pid_t Spawn(bool asNobody, const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child != 0) return child;
  if (asNobody && !BecomeNobody()) _exit(100);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  _exit(body());
}

// The child's answer, or -1 when it did not end by the deadline (it is then killed) or was killed.
int Reap(pid_t child, int deadlineMs = kDeadlineMs) {
  int64_t end = NowMs() + deadlineMs;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    if (done < 0) return -1;
    if (NowMs() >= end) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return -1;
    }
    usleep(2000);
  }
}

// A one-way signal between processes: a pipe, one byte per signal.
struct Gate {
  Gate() {
    if (pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
  }
  void Open() const {
    char byte = 1;
    (void)!write(fds[1], &byte, 1);
  }
  bool Wait(int deadlineMs = kDeadlineMs) const {
    struct pollfd wait {fds[0], POLLIN, 0};
    char byte;
    return poll(&wait, 1, deadlineMs) == 1 && read(fds[0], &byte, 1) == 1;
  }
  int fds[2];
};

std::string Fail(const std::string& what) { return "fail " + what; }

// Holds the lock of an object's name for holdMs, as a process that removes the object holds it: the
// exclusive flock on a file at the name that every user may open.
int HoldNameLock(const std::string& path, const Gate& holding, int holdMs) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || fchmod(fd, 0666) != 0 || flock(fd, LOCK_EX) != 0) return 1;
  holding.Open();
  usleep(static_cast<useconds_t>(holdMs) * 1000);
  return 0;
}

// Every taker of one name, all as nobody, after root made the object lock.
struct Tally {
  volatile int value;
  int inside;
  int overlaps;
  int failures;
};

int TakeAndCount(const char* name, Tally* tally) {
  for (int i = 0; i < kRounds; ++i) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    DWORD waited = mutex ? WaitForSingleObject(mutex, kDeadlineMs) : WAIT_FAILED;
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      __atomic_add_fetch(&tally->failures, 1, __ATOMIC_SEQ_CST);
      if (mutex) CloseHandle(mutex);
      continue;
    }
    if (__atomic_fetch_add(&tally->inside, 1, __ATOMIC_SEQ_CST) != 0)
      __atomic_add_fetch(&tally->overlaps, 1, __ATOMIC_SEQ_CST);
    int value = tally->value;
    sched_yield();
    tally->value = value + 1;
    __atomic_sub_fetch(&tally->inside, 1, __ATOMIC_SEQ_CST);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  return 0;
}

int OpenAndClose(const char* name, Tally* tally) {
  for (int i = 0; i < kRounds; ++i) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex) __atomic_add_fetch(&tally->failures, 1, __ATOMIC_SEQ_CST);
    else CloseHandle(mutex);
  }
  return 0;
}

// While root holds the lock of a name, another user's create of that name waits for it, and is refused
// at its bound.
bool NobodyWaitsForTheNameLock() {
  Gate holding;
  pid_t holder = Spawn(false, [&] { return HoldNameLock(ObjectPath("Global\\rows-root-held"), holding, kDeadlineMs); });
  bool refused = holding.Wait() && Reap(Spawn(true, [] {
                                     return CreateMutexA(nullptr, FALSE, "Global\\rows-root-held") ? 1 : 0;
                                   })) == 0;
  kill(holder, SIGKILL);
  Reap(holder);
  return refused;
}

std::string RootFirstThenAnotherUser() {
  HANDLE kept = CreateMutexA(nullptr, FALSE, "Global\\rows-root-first");
  if (!kept) return Fail("root's create " + std::to_string(GetLastError()));
  Tally* tally = SharedBlock<Tally>();
  const char* name = "Global\\rows-counted";
  std::vector<pid_t> children;
  for (int i = 0; i < kTakers; ++i) children.push_back(Spawn(true, [&] { return TakeAndCount(name, tally); }));
  for (int i = 0; i < kOpeners; ++i) children.push_back(Spawn(true, [&] { return OpenAndClose(name, tally); }));
  int ended = 0;
  for (pid_t child : children) ended += Reap(child, kCountingDeadlineMs) == 0 ? 1 : 0;
  int lost = kTakers * kRounds - tally->failures - tally->value;
  CloseHandle(kept);
  bool waited = NobodyWaitsForTheNameLock();
  if (ended == static_cast<int>(children.size()) && lost <= 0 && tally->overlaps == 0 && tally->failures == 0 &&
      waited)
    return "ok";
  return Fail("ended " + std::to_string(ended) + " lost " + std::to_string(lost) + " overlaps " +
              std::to_string(tally->overlaps) + " failures " + std::to_string(tally->failures) +
              (waited ? "" : ", created while root held the name's lock"));
}

// Threads of several processes of one user take one mutex: none overlaps another, none is lost.
std::string ThreadsOfSeveralProcesses() {
  constexpr int kProcesses = 3;
  constexpr int kThreads = 4;
  Tally* tally = SharedBlock<Tally>();
  const char* name = "Global\\rows-threads";
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i)
    children.push_back(Spawn(false, [&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) threads.emplace_back([&] { TakeAndCount(name, tally); });
      for (std::thread& thread : threads) thread.join();
      return 0;
    }));
  int ended = 0;
  for (pid_t child : children) ended += Reap(child, kCountingDeadlineMs) == 0 ? 1 : 0;
  int lost = kProcesses * kThreads * kRounds - tally->failures - tally->value;
  if (ended == kProcesses && lost <= 0 && tally->overlaps == 0 && tally->failures == 0) return "ok";
  return Fail("ended " + std::to_string(ended) + " lost " + std::to_string(lost) + " overlaps " +
              std::to_string(tally->overlaps) + " failures " + std::to_string(tally->failures));
}

// Takers that are killed at any moment: a hold taken without abandonment finds no other holder that
// lives. (A mutex whose last opener was killed inside its hold is gone, and a new one is not abandoned.)
constexpr int kTakersKilled = 4;
constexpr int kKills = 250;
struct Holders {
  int holder;
  int overlaps;
  int failures;
  int kills;
  int killed[kKills + kTakersKilled];  // set before each kill
};

bool Killed(const Holders* holders, int pid) {
  for (int i = 0; i < kKills + kTakersKilled; ++i)
    if (__atomic_load_n(&holders->killed[i], __ATOMIC_SEQ_CST) == pid) return true;
  return false;
}

[[noreturn]] void TakeUntilKilled(const char* name, Holders* holders) {
  const int self = static_cast<int>(getpid());
  for (;;) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    DWORD waited = mutex ? WaitForSingleObject(mutex, kDeadlineMs) : WAIT_FAILED;
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      __atomic_add_fetch(&holders->failures, 1, __ATOMIC_SEQ_CST);
      if (mutex) CloseHandle(mutex);
      continue;
    }
    int before = __atomic_exchange_n(&holders->holder, self, __ATOMIC_SEQ_CST);
    if (waited == WAIT_OBJECT_0 && before != 0 && !Killed(holders, before)) __atomic_add_fetch(&holders->overlaps, 1, __ATOMIC_SEQ_CST);
    sched_yield();
    __atomic_store_n(&holders->holder, 0, __ATOMIC_SEQ_CST);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
}

void KillTaker(Holders* holders, pid_t taker) {
  __atomic_store_n(&holders->killed[holders->kills++], static_cast<int>(taker), __ATOMIC_SEQ_CST);
  kill(taker, SIGKILL);
  Reap(taker);
}

std::string TakersKilledEvery8Ms() {
  Holders* holders = SharedBlock<Holders>();
  const char* name = "Global\\rows-killed";
  auto spawn = [&] { return Spawn(false, [&]() -> int { TakeUntilKilled(name, holders); }); };
  std::vector<pid_t> takers;
  for (int i = 0; i < kTakersKilled; ++i) takers.push_back(spawn());
  for (int i = 0; i < kKills; ++i) {
    usleep(8000);
    pid_t& victim = takers[static_cast<size_t>(i) % takers.size()];
    KillTaker(holders, victim);
    victim = spawn();
  }
  for (pid_t taker : takers) KillTaker(holders, taker);
  if (holders->overlaps == 0 && holders->failures == 0) return "ok";
  return Fail("overlaps " + std::to_string(holders->overlaps) + " failures " + std::to_string(holders->failures));
}

SECURITY_ATTRIBUTES* NullDacl() {
  static SECURITY_DESCRIPTOR descriptor;
  static SECURITY_ATTRIBUTES attributes{12, &descriptor, FALSE};
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  return &attributes;
}

// nobody opens root's null-DACL mutex, finds it held, and takes it once root releases it.
int WaitAsNobody(const char* name, const Gate& held, const Gate& released) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (!mutex) return 1;
  int failures = WaitForSingleObject(mutex, 0) != WAIT_TIMEOUT ? 2 : 0;
  held.Open();
  if (!released.Wait()) return failures | 4;
  failures |= WaitForSingleObject(mutex, kDeadlineMs) != WAIT_OBJECT_0 ? 8 : 0;
  failures |= !ReleaseMutex(mutex) ? 16 : 0;
  return failures;
}

std::string NullDaclMutexWaitedOnByAnotherUser() {
  const char* name = "Global\\rows-null-dacl";
  mode_t old = umask(077);
  HANDLE mutex = CreateMutexA(NullDacl(), TRUE, name);
  umask(old);
  if (!mutex) return Fail("root's create " + std::to_string(GetLastError()));
  struct stat st {};
  if (stat(ObjectPath(name).c_str(), &st) != 0 || (st.st_mode & 0777) != 0666)
    return Fail("mode " + std::to_string(st.st_mode & 0777));
  Gate held, released;
  pid_t child = Spawn(true, [&] { return WaitAsNobody(name, held, released); });
  bool sawHeld = held.Wait();
  ReleaseMutex(mutex);
  released.Open();
  int answer = Reap(child);
  CloseHandle(mutex);
  return sawHeld && answer == 0 ? "ok" : Fail("nobody's answer " + std::to_string(answer));
}

std::string PlantedLink() {
  const std::string path = ObjectPath("Global\\rows-link");
  pid_t planter = Spawn(true, [&] { return symlink("/dev/shm/elsewhere", path.c_str()) == 0 ? 0 : 1; });
  if (Reap(planter) != 0) return Fail("no link planted");
  SetLastError(0);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\rows-link");
  DWORD error = GetLastError();
  if (mutex) CloseHandle(mutex);
  return !mutex && error != ERROR_SUCCESS ? "ok" : Fail("create answered through a link");
}

std::string HeldNameLock() {
  constexpr int kHoldMs = 20000;
  constexpr int64_t kBoundMs = 15000;
  HANDLE open = CreateMutexA(nullptr, FALSE, "Global\\rows-held-open");
  if (!open) return Fail("first create " + std::to_string(GetLastError()));
  Gate holding;
  pid_t holder = Spawn(false, [&] { return HoldNameLock(ObjectPath("Global\\rows-held"), holding, kHoldMs); });
  if (!holding.Wait()) return Fail("holder took no lock");
  int64_t start = NowMs();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\rows-held");
  int64_t createMs = NowMs() - start;
  start = NowMs();
  CloseHandle(open);
  int64_t closeMs = NowMs() - start;
  if (mutex) CloseHandle(mutex);
  kill(holder, SIGKILL);
  Reap(holder);
  if (!mutex && createMs < kBoundMs && closeMs < kBoundMs) return "ok";
  return Fail(std::string(mutex ? "created" : "refused") + " after " + std::to_string(createMs) +
              " ms, closed after " + std::to_string(closeMs) + " ms");
}

// Runs body as process 1 of a new pid namespace; its main thread has thread id 1 there.
pid_t SpawnInPidNamespace(const std::function<int()>& body) {
  return Spawn(false, [&] {
    if (unshare(CLONE_NEWPID) != 0) return 50;
    pid_t first = Spawn(false, body);
    return Reap(first);
  });
}

int HoldInNamespace(const char* name, const Gate& held, const Gate& release) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 1;
  held.Open();
  if (!release.Wait()) return 2;
  return ReleaseMutex(mutex) ? 0 : 4;
}

// The thread with the holder's id must find the mutex busy and own nothing.
int TryInNamespace(const char* name) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (!mutex) return 1;
  DWORD waited = WaitForSingleObject(mutex, 0);
  BOOL released = ReleaseMutex(mutex);
  return (waited != WAIT_TIMEOUT ? 2 : 0) | (released ? 4 : 0);
}

std::string AnotherPidNamespace() {
  const char* name = "Global\\rows-pid-namespace";
  Gate held, release;
  pid_t holder = SpawnInPidNamespace([&] { return HoldInNamespace(name, held, release); });
  if (!held.Wait()) return Fail("holder took nothing");
  pid_t stranger = SpawnInPidNamespace([&] { return TryInNamespace(name); });
  int strangerAnswer = Reap(stranger);
  release.Open();
  int holderAnswer = Reap(holder);
  if (strangerAnswer == 0 && holderAnswer == 0) return "ok";
  return Fail("stranger " + std::to_string(strangerAnswer) + " holder " + std::to_string(holderAnswer));
}

// Takes the mutex, says so, and then holds it for holdMs after the go (or until killed).
int HoldUntil(const char* name, const Gate& held, const Gate& go, int holdMs) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 1;
  held.Open();
  if (!go.Wait()) return 2;
  usleep(static_cast<useconds_t>(holdMs) * 1000);
  return ReleaseMutex(mutex) ? 0 : 4;
}

std::string WaitAllWithAnAbandonedMutex() {
  const char* names[] = {"Global\\rows-all-a", "Global\\rows-all-b"};
  HANDLE handles[] = {CreateMutexA(nullptr, FALSE, names[0]), CreateMutexA(nullptr, FALSE, names[1])};
  Gate heldA, heldB, never, goB;
  pid_t ownerA = Spawn(false, [&] { return HoldUntil(names[0], heldA, never, 0); });
  pid_t ownerB = Spawn(false, [&] { return HoldUntil(names[1], heldB, goB, 300); });
  if (!heldA.Wait() || !heldB.Wait()) return Fail("owners took nothing");
  kill(ownerA, SIGKILL);
  Reap(ownerA);
  goB.Open();
  DWORD waited = WaitForMultipleObjects(2, handles, TRUE, 5000);
  int answerB = Reap(ownerB);
  for (HANDLE handle : handles) {
    while (ReleaseMutex(handle)) {
    }
    CloseHandle(handle);
  }
  return waited == WAIT_ABANDONED_0 && answerB == 0 ? "ok" : Fail("wait answered " + std::to_string(waited));
}

// What a process that has a null-DACL mutex open gets once another process spoilt its file: the lock is
// the kernel's, so its take and release answer as before (a take may be told abandoned).
int UseSpoiltBlock(HANDLE mutex, const char* name) {
  int failures = 0;
  DWORD waited = WaitForSingleObject(mutex, 1000);
  failures |= waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? 0 : 1;
  failures |= ReleaseMutex(mutex) ? 0 : 2;
  HANDLE other = CreateMutexA(nullptr, FALSE, name);
  if (other) CloseHandle(other);
  failures |= CloseHandle(mutex) ? 0 : 4;
  return failures;
}

struct Spoiler {
  const char* how;
  bool asNobody;
  int (*spoil)(const std::string& path);
};

int WriteGarbage(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  std::vector<uint32_t> words(static_cast<size_t>(sysconf(_SC_PAGESIZE)) / 4, 0x31);  // a PI robust kind
  bool written = pwrite(fd, words.data(), words.size() * 4, 0) == static_cast<ssize_t>(words.size() * 4);
  close(fd);
  return written ? 0 : 2;
}

int CutShort(const std::string& path) { return truncate(path.c_str(), 0) == 0 ? 0 : 1; }

std::string SpoiltBlock(const Spoiler& spoiler) {
  const std::string name = std::string("Global\\rows-spoilt-") + spoiler.how;
  Gate mapped, spoilt;
  pid_t user = Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name.c_str());
    if (!mutex) return 10;
    mapped.Open();
    return spoilt.Wait() ? UseSpoiltBlock(mutex, name.c_str()) : 11;
  });
  if (!mapped.Wait()) return Fail("no mapping");
  const std::string path = ObjectPath(name);
  int spoilAnswer = Reap(Spawn(spoiler.asNobody, [&] { return spoiler.spoil(path); }));
  spoilt.Open();
  int userAnswer = Reap(user);
  if (spoilAnswer == 0 && userAnswer == 0) return "ok";
  return Fail("spoiler " + std::to_string(spoilAnswer) + " user " + std::to_string(userAnswer));
}

std::string GarbageByAnotherUser() { return SpoiltBlock({"garbage", true, WriteGarbage}); }
std::string TruncatedByRoot() { return SpoiltBlock({"truncated", false, CutShort}); }

// Calls of a new root process on objects of root's own (mode 0600) while another user does what it can
// to the files in /dev/shm: each call answers, at once, as it would alone.
struct Report {
  char text[256];
};

int UseOwnObjects(const char* keptName, Report* report) {
  constexpr int64_t kPromptMs = 4000;  // below the bound of any wait for another process
  int64_t start = NowMs();
  HANDLE again = CreateMutexA(nullptr, FALSE, keptName);
  DWORD againError = GetLastError();
  HANDLE fresh = CreateMutexA(nullptr, FALSE, "Global\\rows-own-fresh");
  DWORD freshError = GetLastError();
  DWORD waited = fresh ? WaitForSingleObject(fresh, 0) : WAIT_FAILED;
  bool released = fresh && ReleaseMutex(fresh);
  bool closed = (!again || CloseHandle(again)) && (!fresh || CloseHandle(fresh));
  int64_t tookMs = NowMs() - start;
  if (again && againError == ERROR_ALREADY_EXISTS && fresh && waited == WAIT_OBJECT_0 && released && closed &&
      tookMs < kPromptMs)
    return 0;
  std::snprintf(report->text, sizeof(report->text), "open %lu create %lu wait %lu after %lld ms",
                static_cast<unsigned long>(againError),
                static_cast<unsigned long>(freshError), static_cast<unsigned long>(waited),
                static_cast<long long>(tookMs));
  return 1;
}

// Calls act on every file in the object folders; the number of files it acted on.
int ForEachShmFile(bool (*act)(const std::string& path)) {
  int acted = 0;
  for (const char* path : kObjectFolders) {
    DIR* folder = opendir(path);
    if (!folder) continue;
    while (dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.' && act(std::string(path) + "/" + entry->d_name)) ++acted;
    closedir(folder);
  }
  return acted;
}

// Opens the file as far as the caller may, and keeps it open with a record lock and a flock on it.
bool LockFile(const std::string& path) {
  bool writable = true;
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    writable = false;
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return false;
  struct flock range {};
  range.l_type = writable ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  bool recordLock = fcntl(fd, F_SETLK, &range) == 0;
  return flock(fd, LOCK_EX | LOCK_NB) == 0 || recordLock;
}

bool AppendToFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool appended = write(fd, "x", 1) == 1;
  close(fd);
  return appended;
}

struct Stranger {
  const char* how;
  bool (*act)(const std::string& path);
};

// root keeps a mutex of its own open; nobody then acts on every file in /dev/shm it may open and
// keeps them open until it is killed, while another root process uses root's mutexes.
std::string StrangerAtEveryFile(const Stranger& stranger) {
  const char* keptName = "Global\\rows-own-kept";
  HANDLE kept = CreateMutexA(nullptr, FALSE, keptName);
  if (!kept) return Fail("root's create " + std::to_string(GetLastError()));
  Gate acted, never;
  pid_t strangerPid = Spawn(true, [&] {
    int count = ForEachShmFile(stranger.act);
    acted.Open();
    never.Wait();
    return count;
  });
  if (!acted.Wait()) return Fail("the stranger did nothing");
  Report* report = SharedBlock<Report>();
  int answer = Reap(Spawn(false, [&] { return UseOwnObjects(keptName, report); }));
  kill(strangerPid, SIGKILL);
  Reap(strangerPid);
  CloseHandle(kept);
  return answer == 0 ? "ok" : Fail(std::string(stranger.how) + ": " + report->text);
}

std::string StrangerLocks() { return StrangerAtEveryFile({"locks", LockFile}); }
std::string StrangerAppends() { return StrangerAtEveryFile({"appends", AppendToFile}); }

// Another user writes an owner identity where a free null-DACL mutex keeps its marker (the segment that
// its file names): the next taker finds the mutex abandoned, at once, and then owns it.
std::string StrayOwner() {
  const char* name = "Global\\rows-stray-owner";
  HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name);
  if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0 || !ReleaseMutex(mutex))
    return Fail("root's create and take " + std::to_string(GetLastError()));
  const int segment = platform::NamedMutexMarkerSegment(name);
  if (segment < 0) return Fail("the file names no marker segment");
  const size_t offset = platform::NamedMutexSegmentMarkerOffset();
  int written = Reap(Spawn(true, [&] {
    void* block = shmat(segment, nullptr, 0);
    if (block == reinterpret_cast<void*>(-1)) return 1;
    const uint32_t stray = 0xCAFEF00D;
    std::memcpy(static_cast<char*>(block) + offset, &stray, sizeof(stray));
    return shmdt(block) == 0 ? 0 : 1;
  }));
  if (written != 0) return Fail("nobody wrote nothing");
  int64_t start = NowMs();
  DWORD first = WaitForSingleObject(mutex, 10000);
  int64_t tookMs = NowMs() - start;
  bool released = ReleaseMutex(mutex);
  DWORD second = WaitForSingleObject(mutex, 0);
  if (second == WAIT_OBJECT_0) ReleaseMutex(mutex);
  CloseHandle(mutex);
  if (first == WAIT_ABANDONED && released && second == WAIT_OBJECT_0) return "ok";
  return Fail("first wait " + std::to_string(first) + " after " + std::to_string(tookMs) + " ms, then " +
              std::to_string(second));
}

// One process holds a null-DACL mutex and another waits for it without end when root cuts its file to
// nothing: the holder's release succeeds and the waiter then takes the mutex, within a bound.
std::string CutWhileWaited() {
  constexpr int kBoundMs = 20000;
  const std::string name = "Global\\rows-cut-waited";
  Gate held, waiting, cut;
  pid_t holder = Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), TRUE, name.c_str());
    if (!mutex) return 10;
    held.Open();
    if (!cut.Wait()) return 11;
    return (ReleaseMutex(mutex) ? 0 : 1) | (CloseHandle(mutex) ? 0 : 2);
  });
  if (!held.Wait()) return Fail("no holder");
  pid_t waiter = Spawn(true, [&] {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (!mutex) return 20;
    waiting.Open();
    DWORD waited = WaitForSingleObject(mutex, INFINITE);
    return waited == WAIT_OBJECT_0 ? 0 : 21;
  });
  if (!waiting.Wait()) return Fail("no waiter");
  int cutAnswer = Reap(Spawn(false, [&] { return CutShort(ObjectPath(name)); }));
  cut.Open();
  int64_t start = NowMs();
  int waiterAnswer = Reap(waiter, kBoundMs);
  int64_t tookMs = NowMs() - start;
  int holderAnswer = Reap(holder);
  if (cutAnswer == 0 && waiterAnswer == 0 && holderAnswer == 0) return "ok";
  return Fail("waiter " + std::to_string(waiterAnswer) + " after " + std::to_string(tookMs) + " ms, holder " +
              std::to_string(holderAnswer));
}

// Writes of another user into a null-DACL mutex's file while root holds it: where the links of a robust
// mutex's list lay in an earlier layout (addresses of the writer's choosing), or over the whole file.
// Root's release answers, and another root process then takes the mutex, or its open fails with an
// error where the writes spoilt the file's name; nothing crashes.
struct Overwrite {
  const char* what;
  off_t offset;
  size_t size;
  uint64_t word;
};

// The owner identity lay at the owner offset of that layout, a robust mutex 16 bytes on and its list
// links 24 bytes into the mutex.
constexpr off_t kOldLockOffset = 16;
constexpr off_t kOldLinksOffset = 16 + 24;

int OverwriteFile(const std::string& path, const Overwrite& write) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  std::vector<uint64_t> words(write.size / 8, write.word);
  bool written = pwrite(fd, words.data(), write.size, write.offset) == static_cast<ssize_t>(write.size);
  close(fd);
  return written ? 0 : 2;
}

std::string WrittenUnderHolder() {
  const off_t owner = static_cast<off_t>(platform::NamedMutexOwnerOffset());
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const Overwrite writes[] = {
      {"robust-list links", owner + kOldLinksOffset, 16, 0x1000},
      {"whole file, ones", 0, page, ~0ULL},
      {"whole file, zeros", 0, page, 0},
  };
  for (const Overwrite& write : writes) {
    const std::string name = std::string("Global\\rows-written-") + std::to_string(&write - writes);
    Gate held, written;
    pid_t holder = Spawn(false, [&] {
      HANDLE mutex = CreateMutexA(NullDacl(), TRUE, name.c_str());
      if (!mutex) return 10;
      held.Open();
      if (!written.Wait()) return 11;
      return ReleaseMutex(mutex) ? 0 : 12;
    });
    if (!held.Wait()) return Fail(std::string(write.what) + ": no holder");
    int writeAnswer = Reap(Spawn(true, [&] { return OverwriteFile(ObjectPath(name), write); }));
    Gate opened;
    pid_t taker = Spawn(false, [&] {
      SetLastError(0);
      HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
      opened.Open();
      if (!mutex) return GetLastError() != ERROR_SUCCESS ? 0 : 20;
      DWORD waited = WaitForSingleObject(mutex, kDeadlineMs);
      return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? 0 : 21;
    });
    if (!opened.Wait()) return Fail(std::string(write.what) + ": no taker");
    written.Open();
    int holderAnswer = Reap(holder);
    int takerAnswer = Reap(taker);
    if (writeAnswer != 0 || holderAnswer != 0 || takerAnswer != 0)
      return Fail(std::string(write.what) + ": writer " + std::to_string(writeAnswer) + " holder " +
                  std::to_string(holderAnswer) + " taker " + std::to_string(takerAnswer));
  }
  return "ok";
}

// Another user makes a name first with a null DACL; root's processes ask for their own mutex of that
// name, get that one, and one holds it. The squatter then clears what it can write: root's second
// process must not take the mutex.
std::string Squatter() {
  const off_t owner = static_cast<off_t>(platform::NamedMutexOwnerOffset());
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const Overwrite clears[] = {
      {"lock word", owner + kOldLockOffset, 16, 0},
      {"whole file", 0, page, 0},
  };
  for (const Overwrite& clear : clears) {
    const std::string name = std::string("Global\\rows-squatted-") + std::to_string(&clear - clears);
    Gate made, held, cleared, never;
    pid_t squatter = Spawn(true, [&] {
      HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name.c_str());
      if (!mutex) return 1;
      made.Open();
      if (!held.Wait()) return 2;
      int answer = OverwriteFile(ObjectPath(name), clear);
      cleared.Open();
      never.Wait();
      return answer;
    });
    if (!made.Wait()) return Fail("no squatter");
    Gate release;
    pid_t victim = Spawn(false, [&] {
      // A create with default attributes refuses nobody's file; a null DACL's opens it.
      if (CreateMutexA(nullptr, FALSE, name.c_str()) || GetLastError() != ERROR_ACCESS_DENIED) return 13;
      HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name.c_str());
      if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 10;
      held.Open();
      if (!release.Wait()) return 11;
      return ReleaseMutex(mutex) ? 0 : 12;
    });
    bool wasCleared = cleared.Wait();
    int secondAnswer = Reap(Spawn(false, [&] {
      HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name.c_str());
      DWORD waited = mutex ? WaitForSingleObject(mutex, 1000) : WAIT_FAILED;
      return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? 20 : 0;
    }));
    release.Open();
    int victimAnswer = Reap(victim);
    kill(squatter, SIGKILL);
    Reap(squatter);
    if (!wasCleared || secondAnswer != 0 || victimAnswer != 0)
      return Fail(std::string(clear.what) + (wasCleared ? "" : ": not cleared") + ": second process " +
                  std::to_string(secondAnswer) + " victim " + std::to_string(victimAnswer));
  }
  return "ok";
}

// A process that makes and holds a null-DACL mutex until it is killed.
pid_t SpawnNullDaclHolder(bool asNobody, const char* name, const Gate& held) {
  return Spawn(asNobody, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), TRUE, name);
    if (!mutex) return 1;
    held.Open();
    Gate().Wait();
    return 0;
  });
}

// Removes a user's files from /dev/shm, as logind's RemoveIPC does at that user's last logout.
int RemoveUsersShmFiles(uid_t user) {
  int removed = 0;
  DIR* folder = opendir("/dev/shm");
  if (!folder) return 0;
  while (dirent* entry = readdir(folder)) {
    std::string path = std::string("/dev/shm/") + entry->d_name;
    struct stat st {};
    if (entry->d_name[0] != '.' && lstat(path.c_str(), &st) == 0 && st.st_uid == user && unlink(path.c_str()) == 0)
      ++removed;
  }
  closedir(folder);
  return removed;
}

// nobody holds a null-DACL mutex; its files in /dev/shm are removed as RemoveIPC does; root's create of
// the name must find nobody's mutex, held.
std::string RemovedUnderHolder() {
  const char* name = "Global\\rows-removeipc";
  Gate held;
  pid_t holder = SpawnNullDaclHolder(true, name, held);
  if (!held.Wait()) return Fail("no holder");
  const passwd* nobody = getpwnam("nobody");
  int removed = nobody ? RemoveUsersShmFiles(nobody->pw_uid) : -1;
  SetLastError(0);
  HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name);
  DWORD error = GetLastError();
  DWORD waited = mutex ? WaitForSingleObject(mutex, 0) : WAIT_FAILED;
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex);
  if (mutex) CloseHandle(mutex);
  kill(holder, SIGKILL);
  Reap(holder);
  if (mutex && error == ERROR_ALREADY_EXISTS && waited == WAIT_TIMEOUT) return "ok";
  return Fail("removed " + std::to_string(removed) + " files; create answered " + std::to_string(error) +
              ", wait " + std::to_string(waited));
}

// The object folders full (any user can fill them): a create of a new name fails with an error, for
// either kind of mutex, and the process lives.
bool FillFolder(const char* folder) {
  if (mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64k") != 0) return false;
  int fd = open((std::string(folder) + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  bool full = errno == ENOSPC;
  close(fd);
  return full;
}

std::string FolderFull() {
  for (const char* folder : kObjectFolders)
    if (!FillFolder(folder)) return Fail(std::string("could not fill ") + folder);
  const struct {
    const char* what;
    bool nullDacl;
  } kinds[] = {{"default attributes", false}, {"null DACL", true}};
  for (const auto& kind : kinds) {
    int answer = Reap(Spawn(false, [&] {
      SetLastError(0);
      HANDLE mutex = CreateMutexA(kind.nullDacl ? NullDacl() : nullptr, FALSE,
                                  (std::string("Global\\rows-full-") + kind.what).c_str());
      return !mutex && GetLastError() != ERROR_SUCCESS ? 0 : 1;
    }));
    if (answer != 0) return Fail(std::string(kind.what) + ": answer " + std::to_string(answer));
  }
  return "ok";
}

// A thread with SIGBUS blocked (as hosts block signals in worker threads) waits on a null-DACL mutex
// that root holds while another user cuts its file short: the wait ends at its bound and the process
// lives.
std::string WaitWithSigbusBlocked() {
  const char* name = "Global\\rows-sigbus-blocked";
  Gate held, waiting;
  pid_t holder = SpawnNullDaclHolder(false, name, held);
  if (!held.Wait()) return Fail("no holder");
  pid_t waiter = Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex) return 10;
    DWORD waited = WAIT_FAILED;
    std::thread worker([&] {
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, SIGBUS);
      pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
      waiting.Open();
      waited = WaitForSingleObject(mutex, 4000);
    });
    worker.join();
    return waited == WAIT_TIMEOUT || waited == WAIT_FAILED ? 0 : 11;
  });
  if (!waiting.Wait()) return Fail("no waiter");
  int cutAnswer = Reap(Spawn(true, [&] { return CutShort(ObjectPath(name)); }));
  int waiterAnswer = Reap(waiter);
  kill(holder, SIGKILL);
  Reap(holder);
  if (cutAnswer == 0 && waiterAnswer == 0) return "ok";
  return Fail("cut " + std::to_string(cutAnswer) + " waiter " + std::to_string(waiterAnswer));
}

// A host's own SIGBUS handler: it counts its own faults (an access to its region past the end of a file
// it cut) and those it did not cause, and hands the latter to the handler that was there before.
struct HostFaults {
  int own;
  int foreign;
};
HostFaults* g_hostFaults = nullptr;
char* g_hostRegion = nullptr;
size_t g_hostRegionSize = 0;
struct sigaction g_hostPrevious;

void ChainingHostHandler(int number, siginfo_t* info, void* context) {
  char* address = static_cast<char*>(info->si_addr);
  if (address >= g_hostRegion && address < g_hostRegion + g_hostRegionSize) {
    __atomic_add_fetch(&g_hostFaults->own, 1, __ATOMIC_SEQ_CST);
    mmap(g_hostRegion, g_hostRegionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return;
  }
  __atomic_add_fetch(&g_hostFaults->foreign, 1, __ATOMIC_SEQ_CST);
  if ((g_hostPrevious.sa_flags & SA_SIGINFO) != 0 && g_hostPrevious.sa_sigaction != nullptr)
    return g_hostPrevious.sa_sigaction(number, info, context);
  signal(SIGBUS, SIG_DFL);  // the fault comes again and ends the process
}

// A one-shot handler of a host that reports a crash once and then lets it end the process.
void ResetHostHandler(int, siginfo_t*, void*) { __atomic_add_fetch(&g_hostFaults->own, 1, __ATOMIC_SEQ_CST); }

// A region of the host's own whose file it cut: the next access faults.
bool MakeHostRegion() {
  g_hostRegionSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  int fd = memfd_create("host-region", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(g_hostRegionSize)) != 0) return false;
  void* map = mmap(nullptr, g_hostRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  bool cut = map != MAP_FAILED && ftruncate(fd, 0) == 0;
  close(fd);
  g_hostRegion = cut ? static_cast<char*>(map) : nullptr;
  return cut;
}

int TouchHostRegion() { return *static_cast<volatile char*>(g_hostRegion); }

void InstallHostHandler(void (*handler)(int, siginfo_t*, void*), int flags) {
  struct sigaction host {};
  host.sa_sigaction = handler;
  host.sa_flags = SA_SIGINFO | flags;
  sigemptyset(&host.sa_mask);
  sigaction(SIGBUS, &host, &g_hostPrevious);
}

// The host installs its chaining handler after its first open; another user then cuts that null-DACL
// mutex's file and the host waits on it; it opens another mutex, and faults once on its own region.
int HostChainsAfterAnOpen(const char* name, const Gate& opened, const Gate& cut) {
  HANDLE first = CreateMutexA(NullDacl(), FALSE, name);
  if (!first || !MakeHostRegion()) return 1;
  InstallHostHandler(ChainingHostHandler, SA_ONSTACK);
  opened.Open();
  if (!cut.Wait()) return 2;
  DWORD waited = WaitForSingleObject(first, 1000);
  HANDLE second = CreateMutexA(nullptr, FALSE, "Global\\rows-host-second");
  if (!second) return 3;
  TouchHostRegion();
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? 0 : 4;
}

// The host installs a one-shot handler (SA_RESETHAND) before its first open, then faults on its own
// region: its handler runs once and the fault then ends the process with SIGBUS.
int HostResetsBeforeLoad() {
  if (!MakeHostRegion()) return 1;
  InstallHostHandler(ResetHostHandler, SA_RESETHAND);
  HANDLE mutex = CreateMutexA(NullDacl(), FALSE, "Global\\rows-host-reset");
  if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 2;
  TouchHostRegion();
  return 3;
}

std::string HostSignalHandlers() {
  constexpr int kFaultBoundMs = 20000;
  g_hostFaults = SharedBlock<HostFaults>();
  const char* name = "Global\\rows-host-chains";
  Gate opened, cut;
  pid_t host = Spawn(false, [&] { return HostChainsAfterAnOpen(name, opened, cut); });
  if (!opened.Wait()) return Fail("the chaining host opened nothing");
  int cutAnswer = Reap(Spawn(true, [&] { return CutShort(ObjectPath(name)); }));
  cut.Open();
  int chainingAnswer = Reap(host, kFaultBoundMs);
  HostFaults chaining = *g_hostFaults;
  *g_hostFaults = HostFaults{};
  int resetAnswer = Reap(Spawn(false, HostResetsBeforeLoad), kFaultBoundMs);
  HostFaults reset = *g_hostFaults;
  if (cutAnswer == 0 && chainingAnswer == 0 && chaining.own == 1 && chaining.foreign == 0 &&
      resetAnswer == 1000 + SIGBUS && reset.own == 1)
    return "ok";
  return Fail("chaining host answered " + std::to_string(chainingAnswer) + " with " + std::to_string(chaining.own) +
              " own and " + std::to_string(chaining.foreign) + " other faults; one-shot host answered " +
              std::to_string(resetAnswer) + " with " + std::to_string(reset.own) + " faults seen");
}

// Two processes that are each the first of a pid namespace of their own (thread id 1 both) and one of
// this namespace take, hold and release one mutex for a while, for each kind of mutex: no hold overlaps
// another, no release of a take fails, none is abandoned.
struct Rounds {
  int inside;
  int overlaps;
  int notOwner;
  int abandoned;
  int failed;
  int rounds;
};

int TakeRounds(const char* name, bool nullDacl, Rounds* rounds, int64_t endMs) {
  HANDLE mutex = CreateMutexA(nullDacl ? NullDacl() : nullptr, FALSE, name);
  if (!mutex) return 1;
  while (NowMs() < endMs) {
    DWORD waited = WaitForSingleObject(mutex, kDeadlineMs);
    if (waited == WAIT_ABANDONED) __atomic_add_fetch(&rounds->abandoned, 1, __ATOMIC_SEQ_CST);
    else if (waited != WAIT_OBJECT_0) {
      __atomic_add_fetch(&rounds->failed, 1, __ATOMIC_SEQ_CST);
      continue;
    }
    if (__atomic_fetch_add(&rounds->inside, 1, __ATOMIC_SEQ_CST) != 0)
      __atomic_add_fetch(&rounds->overlaps, 1, __ATOMIC_SEQ_CST);
    sched_yield();
    __atomic_sub_fetch(&rounds->inside, 1, __ATOMIC_SEQ_CST);
    if (!ReleaseMutex(mutex)) __atomic_add_fetch(&rounds->notOwner, 1, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&rounds->rounds, 1, __ATOMIC_SEQ_CST);
  }
  return 0;
}

std::string SiblingPidNamespaces() {
  constexpr int64_t kRunMs = 15000;  // for each kind
  std::string report;
  for (bool nullDacl : {false, true}) {
    const char* name = nullDacl ? "Global\\rows-siblings-null-dacl" : "Global\\rows-siblings";
    Rounds* rounds = SharedBlock<Rounds>();
    const int64_t endMs = NowMs() + kRunMs;
    auto body = [&] { return TakeRounds(name, nullDacl, rounds, endMs); };
    pid_t takers[] = {SpawnInPidNamespace(body), SpawnInPidNamespace(body), Spawn(false, body)};
    int ended = 0;
    for (pid_t taker : takers) ended += Reap(taker, static_cast<int>(kRunMs) + kCountingDeadlineMs) == 0 ? 1 : 0;
    if (ended != 3 || rounds->overlaps != 0 || rounds->notOwner != 0 || rounds->abandoned != 0 ||
        rounds->failed != 0 || rounds->rounds == 0)
      report += std::string(nullDacl ? " null DACL:" : " default:") + " ended " + std::to_string(ended) +
                " rounds " + std::to_string(rounds->rounds) + " overlaps " + std::to_string(rounds->overlaps) +
                " not-owner " + std::to_string(rounds->notOwner) + " abandoned " +
                std::to_string(rounds->abandoned) + " failed " + std::to_string(rounds->failed);
  }
  return report.empty() ? "ok" : Fail(report);
}

// Another user's plants at the name of an object that a root process has open or opens: each call
// answers within its bound, and nothing that another user names is attached.

// A process of nobody's that makes a null-DACL mutex (so nobody owns its file) and keeps it open.
pid_t SpawnNobodysObject(const char* name, const Gate& made) {
  return Spawn(true, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name);
    if (!mutex) return 1;
    made.Open();
    Gate().Wait();
    return 0;
  });
}

// nobody replaces its file by a FIFO under root's open handle: root's close answers at once.
std::string FifoAtClose() {
  constexpr int kBoundMs = 5000;
  const char* name = "Global\\rows-fifo";
  Gate made, opened, planted;
  pid_t owner = SpawnNobodysObject(name, made);
  if (!made.Wait()) return Fail("nobody made nothing");
  pid_t user = Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name);
    if (!mutex) return 1;
    opened.Open();
    if (!planted.Wait()) return 2;
    return CloseHandle(mutex) ? 0 : 3;
  });
  if (!opened.Wait()) return Fail("root opened nothing");
  const std::string path = ObjectPath(name);
  int plantAnswer = Reap(Spawn(true, [&] {
    return unlink(path.c_str()) == 0 && mkfifo(path.c_str(), 0666) == 0 && chmod(path.c_str(), 0666) == 0 ? 0 : 1;
  }));
  planted.Open();
  int64_t start = NowMs();
  int userAnswer = Reap(user, kBoundMs);
  int64_t tookMs = NowMs() - start;
  kill(owner, SIGKILL);
  Reap(owner);
  if (plantAnswer == 0 && userAnswer == 0) return "ok";
  return Fail("plant " + std::to_string(plantAnswer) + " close answered " + std::to_string(userAnswer) + " after " +
              std::to_string(tookMs) + " ms");
}

// nobody plants a file at the name and keeps a read lease on it (it ignores the kernel's call to give
// it up): root's create answers, with an error, within the bound of a wait for another process.
std::string LeaseAtOpen() {
  constexpr int64_t kBoundMs = 6000;
  const char* name = "Global\\rows-lease";
  const std::string path = ObjectPath(name);
  Gate leased;
  pid_t planter = Spawn(true, [&] {
    signal(SIGIO, SIG_IGN);
    int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || fchmod(fd, 0666) != 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return 1;
    leased.Open();
    Gate().Wait();
    return 0;
  });
  if (!leased.Wait()) return Fail("no lease taken");
  Report* report = SharedBlock<Report>();
  int answer = Reap(Spawn(false, [&] {
    int64_t start = NowMs();
    SetLastError(0);
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name);
    DWORD error = GetLastError();
    int64_t tookMs = NowMs() - start;
    std::snprintf(report->text, sizeof(report->text), "create %s, error %lu, after %lld ms",
                  mutex ? "answered a handle" : "failed", static_cast<unsigned long>(error),
                  static_cast<long long>(tookMs));
    return !mutex && error != ERROR_SUCCESS && tookMs < kBoundMs ? 0 : 1;
  }), kBoundMs * 20);
  kill(planter, SIGKILL);
  Reap(planter);
  return answer == 0 ? "ok" : Fail(report->text);
}

// nobody writes the id of another root program's segment (a huge-page one without reserve, whose pages
// cannot be had, or a private one) where root's null-DACL file names its segment: root's next open and
// take answer, and the segment is never attached.
struct ForeignSegment {
  const char* what;
  size_t size;
  int flags;
};

std::string ForeignSegmentNamed() {
  const char* name = "Global\\rows-foreign-segment";
  const ForeignSegment segments[] = {
      {"huge pages", 2 << 20, SHM_HUGETLB | SHM_NORESERVE | 0666},
      {"private", 4096, 0600},
  };
  Gate made;
  pid_t keeper = Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name);
    if (!mutex) return 1;
    made.Open();
    Gate().Wait();
    return 0;
  });
  if (!made.Wait()) return Fail("root made nothing");
  std::string report;
  for (const ForeignSegment& segment : segments) {
    const int id = shmget(IPC_PRIVATE, segment.size, IPC_CREAT | segment.flags);
    if (id < 0) {
      report += std::string(" ") + segment.what + ": no segment (" + std::strerror(errno) + ")";
      continue;
    }
    struct shmid_ds before {}, after {};
    shmctl(id, IPC_STAT, &before);
    const std::string path = ObjectPath(name);
    int written = Reap(Spawn(true, [&] {
      int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      const int64_t stored = static_cast<int64_t>(id) + 1;
      return fd >= 0 && pwrite(fd, &stored, sizeof(stored), static_cast<off_t>(platform::NamedMutexSegmentIdOffset())) ==
                            sizeof(stored)
                 ? 0
                 : 1;
    }));
    int answer = Reap(Spawn(false, [&] {
      HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name);
      DWORD waited = mutex ? WaitForSingleObject(mutex, 0) : WAIT_FAILED;
      bool released = ReleaseMutex(mutex);
      return (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) && released && CloseHandle(mutex) ? 0 : 1;
    }));
    shmctl(id, IPC_STAT, &after);
    shmctl(id, IPC_RMID, nullptr);
    const bool untouched = after.shm_lpid == before.shm_lpid && after.shm_atime == before.shm_atime &&
                           after.shm_nattch == before.shm_nattch;
    if (written != 0 || answer != 0 || !untouched)
      report += std::string(" ") + segment.what + ": written " + std::to_string(written) + ", root's calls " +
                std::to_string(answer) + (untouched ? "" : ", the segment was attached");
  }
  kill(keeper, SIGKILL);
  Reap(keeper);
  return report.empty() ? "ok" : Fail(report);
}

// nobody locks every byte but the lock's of root's null-DACL mutexes: a root process's opens, takes
// and a fork with them open each answer within milliseconds.
std::string ByteLocksOfAnotherUser() {
  constexpr int64_t kBoundMs = 200;
  const char* names[] = {"Global\\rows-bytes-a", "Global\\rows-bytes-b", "Global\\rows-bytes-c"};
  Gate made, locked;
  pid_t keeper = Spawn(false, [&] {
    for (const char* name : names)
      if (!CreateMutexA(NullDacl(), FALSE, name)) return 1;
    made.Open();
    Gate().Wait();
    return 0;
  });
  if (!made.Wait()) return Fail("root made nothing");
  pid_t locker = Spawn(true, [&] {
    for (const char* name : names) {
      int fd = open(ObjectPath(name).c_str(), O_RDWR | O_CLOEXEC);
      struct flock range {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      range.l_start = 1;
      if (fd < 0 || fcntl(fd, F_OFD_SETLK, &range) != 0) return 1;
    }
    locked.Open();
    Gate().Wait();
    return 0;
  });
  if (!locked.Wait()) return Fail("nobody locked nothing");
  Report* report = SharedBlock<Report>();
  int answer = Reap(Spawn(false, [&] {
    HANDLE handles[3];
    int64_t start = NowMs();
    for (int i = 0; i < 3; ++i) handles[i] = CreateMutexA(NullDacl(), FALSE, names[i]);
    const int64_t openMs = NowMs() - start;
    start = NowMs();
    int taken = 0;
    for (HANDLE handle : handles) taken += handle && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0 ? 1 : 0;
    const int64_t takeMs = NowMs() - start;
    for (HANDLE handle : handles) ReleaseMutex(handle);
    start = NowMs();
    pid_t child = fork();
    if (child == 0) _exit(NowMs() - start < kBoundMs ? 0 : 1);  // the child's fork handlers have run
    const int64_t forkMs = NowMs() - start;
    const bool childPrompt = Reap(child) == 0;
    std::snprintf(report->text, sizeof(report->text), "opens %lld ms, %d takes %lld ms, fork %lld ms%s",
                  static_cast<long long>(openMs), taken, static_cast<long long>(takeMs),
                  static_cast<long long>(forkMs), childPrompt ? "" : ", the child's start late");
    return taken == 3 && openMs < kBoundMs && takeMs < kBoundMs && forkMs < kBoundMs && childPrompt ? 0 : 1;
  }));
  for (pid_t process : {locker, keeper}) {
    kill(process, SIGKILL);
    Reap(process);
  }
  return answer == 0 ? "ok" : Fail(report->text);
}

// nobody makes a null-DACL mutex first (it owns the file) and keeps it open; root's process A takes it;
// nobody then removes its file, or replaces it by a copy of its own; root's process B opens the name:
// B must find the mutex held.
int RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : 1; }

int ReplaceByCopy(const std::string& path) {
  int from = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> content(static_cast<size_t>(sysconf(_SC_PAGESIZE)) * 4);
  ssize_t size = from >= 0 ? read(from, content.data(), content.size()) : -1;
  if (from >= 0) close(from);
  if (size <= 0 || unlink(path.c_str()) != 0) return 1;
  int to = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  bool copied = to >= 0 && fchmod(to, 0666) == 0 && write(to, content.data(), static_cast<size_t>(size)) == size;
  if (to >= 0) close(to);
  return copied ? 0 : 2;
}

std::string SecondHolderAfterOwnersPlant(const char* what, int (*plant)(const std::string& path)) {
  const std::string name = std::string("Global\\rows-owner-") + what;
  Gate made, held, release;
  pid_t owner = SpawnNobodysObject(name.c_str(), made);
  if (!made.Wait()) return Fail("nobody made nothing");
  pid_t holder = Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name.c_str());
    if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 1;
    held.Open();
    if (!release.Wait()) return 2;
    return ReleaseMutex(mutex) ? 0 : 3;
  });
  if (!held.Wait()) return Fail("root's first process took nothing");
  const std::string path = ObjectPath(name);
  int planted = Reap(Spawn(true, [&] { return plant(path); }));
  int second = Reap(Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name.c_str());
    DWORD waited = mutex ? WaitForSingleObject(mutex, 0) : WAIT_FAILED;
    return waited == WAIT_TIMEOUT ? 0 : waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? 1 : 2;
  }));
  release.Open();
  int holderAnswer = Reap(holder);
  kill(owner, SIGKILL);
  Reap(owner);
  if (planted == 0 && second == 0 && holderAnswer == 0) return "ok";
  return Fail(std::string(what) + ": plant " + std::to_string(planted) + ", second process " +
              (second == 1 ? "took it too" : std::to_string(second)) + ", holder " + std::to_string(holderAnswer));
}

std::string RemovedByOwner() { return SecondHolderAfterOwnersPlant("removed", RemoveFile); }
std::string ReplacedByOwner() { return SecondHolderAfterOwnersPlant("replaced", ReplaceByCopy); }

// A holder of a mutex of either kind makes a child without fork handlers (_Fork, a raw clone), which never
// calls the library and lives on, and dies holding the mutex: a waiter takes it abandoned at once.
pid_t ChildWithoutHandlers(bool raw) {
  std::fflush(nullptr);
  pid_t child = raw ? static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)) : _Fork();
  if (child != 0) return child;
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
  struct timespec stay {20, 0};
  nanosleep(&stay, nullptr);
  _exit(0);
}

std::string DeadHolderLeftChildren() {
  constexpr DWORD kWaitMs = 3000;
  constexpr int64_t kSeenWithinMs = 1000;
  std::string report;
  for (int row = 0; row < 4; ++row) {
    const bool raw = row % 2 == 1;
    SECURITY_ATTRIBUTES* attributes = row < 2 ? NullDacl() : nullptr;
    const std::string name = std::string("Global\\rows-left-") + (raw ? "clone" : "fork") + (row < 2 ? "" : "-own");
    HANDLE mutex = CreateMutexA(attributes, FALSE, name.c_str());
    if (!mutex) return Fail("root's create");
    Gate left;
    pid_t holder = Spawn(false, [&] {
      HANDLE held = CreateMutexA(attributes, FALSE, name.c_str());
      if (!held || WaitForSingleObject(held, 0) != WAIT_OBJECT_0) return 1;
      if (ChildWithoutHandlers(raw) < 0) return 2;
      left.Open();
      return 0;  // ends holding it
    });
    if (!left.Wait()) return Fail("the holder left no child");
    int holderAnswer = Reap(holder);
    int64_t start = NowMs();
    DWORD waited = WaitForSingleObject(mutex, kWaitMs);
    int64_t tookMs = NowMs() - start;
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex);
    CloseHandle(mutex);
    if (holderAnswer != 0 || waited != WAIT_ABANDONED || tookMs >= kSeenWithinMs)
      report += std::string(raw ? " raw clone" : " _Fork") + (row < 2 ? "" : " (one user's)") + ": holder " + std::to_string(holderAnswer) +
                ", wait answered " + std::to_string(waited) + " after " + std::to_string(tookMs) + " ms";
  }
  return report.empty() ? "ok" : Fail(report);
}


// Another user's links and files at the names of the shared lock file, of objects and of login records:
// no process closes a descriptor of a file it holds record locks on, and no name gets a second holder.

// A process of a user and group of its own (setpriv --reuid --regid --clear-groups).
pid_t SpawnAs(uid_t user, gid_t group, const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child != 0) return child;
  if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0)
    _exit(100);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  _exit(body());
}

// The answer of another root process's take of a null-DACL mutex at once: 0 when it finds it held.
int SecondTakeFindsHeld(const char* name) {
  return Reap(Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name);
    DWORD waited = mutex ? WaitForSingleObject(mutex, 0) : WAIT_FAILED;
    return waited == WAIT_TIMEOUT ? 0 : waited == WAIT_OBJECT_0 ? 1 : waited == WAIT_ABANDONED ? 2 : 3;
  }));
}

const char* TakeAnswer(int answer) {
  switch (answer) {
    case 0: return "held";
    case 1: return "taken";
    case 2: return "taken abandoned";
    default: return "failed";
  }
}

// A hard link of the shared lock file at the name of a mutex "bait", made by root where nobody may not
// (a machine whose links are protected), as another user makes it where links are not protected. Root's
// process R holds the null-DACL mutex "victim" and opens the bait (a null-DACL create and a default
// one): another root process still finds the victim held.
std::string TableLinkedAtAnObjectName() {
  std::string report;
  for (int row = 0; row < 2; ++row) {
    SECURITY_ATTRIBUTES* attributes = row == 0 ? NullDacl() : nullptr;
    const std::string victim = std::string("Global\\rows-victim-") + std::to_string(row);
    const std::string bait = ObjectPath(std::string("Global\\rows-bait-") + std::to_string(row));
    const bool nobodyLinked = Reap(Spawn(true, [&] { return link(kLockFile, bait.c_str()) == 0 ? 0 : 1; })) == 0;
    if (!nobodyLinked && link(kLockFile, bait.c_str()) != 0) return Fail("no link");
    Gate opened, release;
    pid_t holder = Spawn(false, [&] {
      HANDLE mutex = CreateMutexA(NullDacl(), FALSE, victim.c_str());
      if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 1;
      HANDLE opening = CreateMutexA(attributes, FALSE, (std::string("Global\\rows-bait-") + std::to_string(row)).c_str());
      const int answer = opening ? 10 : 0;  // nothing at the name is the bait's own
      opened.Open();
      if (!release.Wait()) return 2;
      return ReleaseMutex(mutex) ? answer : 3;
    });
    if (!opened.Wait()) return Fail("the holder did not open the bait");
    const int second = SecondTakeFindsHeld(victim.c_str());
    release.Open();
    const int holderAnswer = Reap(holder);
    unlink(bait.c_str());
    if (second != 0 || holderAnswer != 0)
      report += std::string(row == 0 ? " null-DACL" : " default") + " bait: a second process's take " +
                TakeAnswer(second) + ", holder " + std::to_string(holderAnswer) +
                (nobodyLinked ? ", nobody linked the lock file" : "");
  }
  return report.empty() ? "ok" : Fail(report);
}

// nobody makes a null-DACL mutex at a name; root's process A creates the name with default attributes;
// nobody removes its file; root's process B creates the name with default attributes and takes it: A
// is refused, or holds the mutex that B finds held.
std::string DefaultNamePlanted() {
  const char* name = "Global\\rows-default-planted";
  Gate made, held, release;
  pid_t owner = SpawnNobodysObject(name, made);
  if (!made.Wait()) return Fail("nobody made nothing");
  pid_t first = Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    const bool refused = !mutex && GetLastError() == ERROR_ACCESS_DENIED;
    if (mutex && WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 1;
    held.Open();
    if (!release.Wait()) return 2;
    return refused ? 10 : ReleaseMutex(mutex) ? 0 : 3;
  });
  if (!held.Wait()) return Fail("root's first process did not answer");
  const int removed = Reap(Spawn(true, [&] { return RemoveFile(ObjectPath(name)); }));
  const int second = Reap(Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    DWORD waited = mutex ? WaitForSingleObject(mutex, 0) : WAIT_FAILED;
    return waited == WAIT_TIMEOUT ? 0 : waited == WAIT_OBJECT_0 ? 1 : waited == WAIT_ABANDONED ? 2 : 3;
  }));
  release.Open();
  const int firstAnswer = Reap(first);
  kill(owner, SIGKILL);
  Reap(owner);
  const bool refused = firstAnswer == 10 && second == 1;
  const bool excluded = firstAnswer == 0 && second == 0;
  if (removed == 0 && (refused || excluded)) return "ok";
  return Fail("removed " + std::to_string(removed) + ", first process " +
              (firstAnswer == 0 ? std::string("held it") : std::to_string(firstAnswer)) + ", second process's take " +
              TakeAnswer(second));
}

// User 1001 of group 100 writes the file of a default mutex that user 1000 of group 100 holds: refused
// by the file's mode.
std::string GroupMemberWrites() {
  constexpr uid_t kOwner = 1000;
  constexpr uid_t kMember = 1001;
  constexpr gid_t kGroup = 100;
  const char* name = "Global\\rows-group";
  Gate held;
  pid_t holder = SpawnAs(kOwner, kGroup, [&] {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 1;
    held.Open();
    Gate().Wait();
    return 0;
  });
  if (!held.Wait()) return Fail("user 1000 holds nothing");
  const std::string path = ObjectPath(name);
  struct stat st {};
  const bool private_ = stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
  const int written = Reap(SpawnAs(kMember, kGroup, [&] {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return 1;
    if (errno != EACCES) return 2;
    return truncate(path.c_str(), 0) == 0 ? 3 : errno == EACCES ? 0 : 4;
  }));
  kill(holder, SIGKILL);
  Reap(holder);
  if (private_ && written == 0) return "ok";
  return Fail("mode " + std::to_string(st.st_mode & 0777) + (written == 1 ? ", user 1001 opened it for writing"
                                                                          : ", user 1001's answer " + std::to_string(written)));
}

// The shared lock file missing, nobody hard-links root's null-DACL object's file at its name (another
// user can write it): a root process that started before the link holds a null-DACL mutex; one that
// starts after finds it held.
std::string ObjectLinkedAtTheTableName() {
  const char* linked = "Global\\rows-linked-object";
  const char* name = "Global\\rows-table-missing";
  if (unlink(kLockFile) != 0) return Fail("the lock file was not there");
  Gate made, held, release;
  pid_t keeper = Spawn(false, [&] {
    if (!CreateMutexA(NullDacl(), FALSE, linked)) return 1;
    made.Open();
    Gate().Wait();
    return 0;
  });
  pid_t holder = Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name);
    if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 1;
    held.Open();
    if (!release.Wait()) return 2;
    return ReleaseMutex(mutex) ? 0 : 3;
  });
  if (!made.Wait() || !held.Wait()) return Fail("root made or held nothing");
  const int linkedAnswer = Reap(Spawn(true, [&] { return link(ObjectPath(linked).c_str(), kLockFile) == 0 ? 0 : 1; }));
  const int second = SecondTakeFindsHeld(name);
  release.Open();
  const int holderAnswer = Reap(holder);
  kill(keeper, SIGKILL);
  Reap(keeper);
  if (linkedAnswer == 0 && second == 0 && holderAnswer == 0) return "ok";
  return Fail("nobody's link " + std::to_string(linkedAnswer) + ", a second process's take " + TakeAnswer(second) +
              ", holder " + std::to_string(holderAnswer));
}

// nobody hard-links root's null-DACL mutex's file at another name: new openers are refused while its
// holder has it open, and the holder's last close still removes its name, so a later create makes it
// anew.
std::string ObjectLinkedElsewhere() {
  const char* name = "Global\\rows-linked-elsewhere";
  const std::string path = ObjectPath(name);
  const std::string elsewhere = "/run/lock/rows-elsewhere";
  Gate made, close, closed;
  pid_t holder = Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name);
    if (!mutex) return 1;
    made.Open();
    if (!close.Wait()) return 2;
    CloseHandle(mutex);
    closed.Open();
    Gate().Wait();
    return 0;
  });
  if (!made.Wait()) return Fail("root made nothing");
  const int linked = Reap(Spawn(true, [&] { return link(path.c_str(), elsewhere.c_str()) == 0 ? 0 : 1; }));
  const int opened = Reap(Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name);
    return mutex ? 1 : GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
  }));
  close.Open();
  const bool wasClosed = closed.Wait();
  struct stat st {};
  const bool removed = lstat(path.c_str(), &st) != 0 && errno == ENOENT;
  const int remade = Reap(Spawn(false, [&] {
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name);
    return mutex && GetLastError() == ERROR_SUCCESS && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 ? 0 : 1;
  }));
  kill(holder, SIGKILL);
  Reap(holder);
  if (linked == 0 && opened == 0 && wasClosed && removed && remade == 0) return "ok";
  return Fail("link " + std::to_string(linked) + ", an opener's answer " + std::to_string(opened) +
              (removed ? "" : ", the name stayed after the last close") + ", a later create " + std::to_string(remade));
}

const struct {
  const char* name;
  std::string (*run)();
} kCases[] = {
    {"root-first", RootFirstThenAnotherUser},
    {"threads", ThreadsOfSeveralProcesses},
    {"killed-takers", TakersKilledEvery8Ms},
    {"null-dacl", NullDaclMutexWaitedOnByAnotherUser},
    {"planted-link", PlantedLink},
    {"held-name-lock", HeldNameLock},
    {"pid-namespace", AnotherPidNamespace},
    {"wait-all-abandoned", WaitAllWithAnAbandonedMutex},
    {"garbage", GarbageByAnotherUser},
    {"truncated", TruncatedByRoot},
    {"stranger-locks", StrangerLocks},
    {"stranger-appends", StrangerAppends},
    {"stray-owner", StrayOwner},
    {"cut-while-waited", CutWhileWaited},
    {"written-under-holder", WrittenUnderHolder},
    {"squatter", Squatter},
    {"removed-under-holder", RemovedUnderHolder},
    {"folder-full", FolderFull},
    {"sigbus-blocked", WaitWithSigbusBlocked},
    {"host-handlers", HostSignalHandlers},
    {"sibling-pid-namespaces", SiblingPidNamespaces},
    {"fifo-at-close", FifoAtClose},
    {"lease-at-open", LeaseAtOpen},
    {"foreign-segment", ForeignSegmentNamed},
    {"byte-locks", ByteLocksOfAnotherUser},
    {"removed-by-owner", RemovedByOwner},
    {"replaced-by-owner", ReplacedByOwner},
    {"left-children", DeadHolderLeftChildren},
    {"table-linked", TableLinkedAtAnObjectName},
    {"default-name-planted", DefaultNamePlanted},
    {"group-member-writes", GroupMemberWrites},
    {"object-linked-as-table", ObjectLinkedAtTheTableName},
    {"object-linked-elsewhere", ObjectLinkedElsewhere},
};

// The shared lock file of null-DACL mutexes, as the install puts it in place (root's, mode 0622).
bool PlaceLockFile() {
  int fd = open(kLockFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool placed = fd >= 0 && fchmod(fd, 0622) == 0;
  if (fd >= 0) close(fd);
  return placed;
}

bool PrivateShm() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const char* folder : kObjectFolders)
    if (mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) return false;
  return PlaceLockFile();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::printf("started\n");
  std::fflush(stdout);
  std::string answer = Fail(std::string("no case ") + argv[1]);
  if (!PrivateShm()) answer = Fail("no private /dev/shm: " + std::string(std::strerror(errno)));
  else
    for (const auto& c : kCases)
      if (std::strcmp(c.name, argv[1]) == 0) answer = c.run();
  std::printf("%s\n", answer.c_str());
  std::fflush(stdout);
  _exit(0);
}
