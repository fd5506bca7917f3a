// Preloaded into the program and its webview helpers by the end-to-end tests: every host
// name looked up is noted in the file $LUMOREL_LOOKUP_LOG, one a line. Names under the
// test's own domain ".lumorel-test" are answered "no such name" here, so nothing of
// them leaves the machine; others go on to the system's resolver.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

namespace {

void note(const char* name) {
  const char* log = getenv("LUMOREL_LOOKUP_LOG");
  if (!log || !name) return;
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t n = strlen(name);
  if (write(fd, name, n) == static_cast<ssize_t>(n)) (void)!write(fd, "\n", 1);
  close(fd);
}

bool ours(const char* name) {
  constexpr char suffix[] = ".lumorel-test";
  const size_t n = name ? strlen(name) : 0, s = sizeof suffix - 1;
  return n >= s && strcasecmp(name + n - s, suffix) == 0;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  note(node);
  if (ours(node)) return EAI_NONAME;
  using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real ? real(node, service, hints, res) : EAI_FAIL;
}
