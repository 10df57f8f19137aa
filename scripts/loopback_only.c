/* Preloaded into wine by scripts/wine-run: a Windows program under test reaches loopback only.
 * Its sockets may connect and send to 127.0.0.0/8 and ::1 (and to local sockets); any other
 * address fails as unreachable, and names other than "localhost" are not looked up, so no query
 * goes to the machine's resolver either.
 *
 * The one exception is the name table that the tests give the program's platform state folder
 * ($PYLARIX_PLATFORM_STATE/network-names, the file the Linux build's simulated platform reads),
 * one line a name: "host<TAB>port<TAB>address<TAB>port", the address on loopback. A listed host
 * resolves to an address of 127.0.0.0/8 of its own, and a connection to that address and the
 * listed port goes to the listed address and port: the program keeps its URL, its TLS name and
 * its Host header, as it does over the simulated platform.
 *
 * The page tests preload it into the Linux program too. With PYLARIX_NETWORK_LOG set, each
 * refusal is also appended to that file as one line: "name " and the name looked up, "query " and
 * the name of a resolver query, or "connect " / "send " and the address, so a test sees that
 * nothing was even tried. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

static void record(const char *what, const char *detail) {
  const char *path = getenv("PYLARIX_NETWORK_LOG");
  if (!path || !*path) return;
  char line[512];
  size_t length = 0;
  for (const char *part = what; *part && length < sizeof line - 2; ++part) line[length++] = *part;
  line[length++] = ' ';
  for (const char *part = detail ? detail : "(none)"; *part && length < sizeof line - 1; ++part) {
    line[length++] = *part == '\n' ? ' ' : *part;
  }
  line[length++] = '\n';
  const int saved = errno;
  const int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (file >= 0) {
    (void)!write(file, line, length); /* one write: lines of several threads stay whole */
    close(file);
  }
  errno = saved;
}

static void record_address(const char *what, const struct sockaddr *address) {
  char text[INET6_ADDRSTRLEN + 16] = "?";
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &((const struct sockaddr_in *)address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &((const struct sockaddr_in6 *)address)->sin6_addr, text, sizeof text);
  }
  record(what, text);
}

static int is_loopback(const struct sockaddr *address) {
  if (!address) return 1; /* a connected socket's own peer */
  if (address->sa_family == AF_INET) {
    const struct sockaddr_in *v4 = (const struct sockaddr_in *)address;
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const struct sockaddr_in6 *v6 = (const struct sockaddr_in6 *)address;
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return 1;
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return v6->sin6_addr.s6_addr[12] == 127;
    return 0;
  }
  return 1; /* local and other families */
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* A listed host's own address: 127.K.K.254, K a 16-bit hash of its name in lower case. */
static unsigned host_key(const char *host) {
  unsigned hash = 2166136261u;
  for (const char *c = host; *c; ++c) {
    unsigned char letter = (unsigned char)*c;
    if (letter >= 'A' && letter <= 'Z') letter += 'a' - 'A';
    hash = (hash ^ letter) * 16777619u;
  }
  return (hash ^ (hash >> 16)) & 0xFFFF;
}

struct listed {
  char host[256];
  unsigned port;
  struct in_addr to;
  unsigned to_port;
};

/* The table's lines one by one; stops when `visit` answers non-zero and answers that. */
static int each_listed(int (*visit)(const struct listed *, const void *), const void *context) {
  const char *folder = getenv("PYLARIX_PLATFORM_STATE");
  if (!folder || !*folder) return 0;
  char path[4096];
  if (snprintf(path, sizeof path, "%s/network-names", folder) >= (int)sizeof path) return 0;
  FILE *table = fopen(path, "r");
  if (!table) return 0;
  char line[1024];
  int answer = 0;
  while (!answer && fgets(line, sizeof line, table)) {
    struct listed entry;
    char to[64];
    if (sscanf(line, "%255[^\t]\t%u\t%63[^\t]\t%u", entry.host, &entry.port, to, &entry.to_port) != 4) continue;
    if (inet_pton(AF_INET, to, &entry.to) != 1 || (ntohl(entry.to.s_addr) >> 24) != 127) continue;
    answer = visit(&entry, context);
  }
  fclose(table);
  return answer;
}

static int is_named(const struct listed *entry, const void *host) { return strcasecmp(entry->host, host) == 0; }

struct redirect {
  unsigned key;
  unsigned port;
  struct sockaddr_in *to;
};

static int redirects(const struct listed *entry, const void *context) {
  const struct redirect *wanted = context;
  if (host_key(entry->host) != wanted->key || entry->port != wanted->port) return 0;
  wanted->to->sin_addr = entry->to;
  wanted->to->sin_port = htons((unsigned short)entry->to_port);
  return 1;
}

int connect(int fd, const struct sockaddr *address, socklen_t length) {
  if (!is_loopback(address)) {
    record_address("connect", address);
    errno = ENETUNREACH;
    return -1;
  }
  if (address && address->sa_family == AF_INET && length >= (socklen_t)sizeof(struct sockaddr_in)) {
    const struct sockaddr_in *v4 = (const struct sockaddr_in *)address;
    const unsigned ip = ntohl(v4->sin_addr.s_addr);
    if ((ip & 0xFF) == 254) {
      struct sockaddr_in to = *v4;
      struct redirect wanted = {(ip >> 8) & 0xFFFF, ntohs(v4->sin_port), &to};
      if (each_listed(redirects, &wanted)) return NEXT(connect)(fd, (const struct sockaddr *)&to, sizeof to);
    }
  }
  return NEXT(connect)(fd, address, length);
}

ssize_t sendto(int fd, const void *data, size_t size, int flags, const struct sockaddr *address,
               socklen_t length) {
  if (!is_loopback(address)) {
    record_address("send", address);
    errno = ENETUNREACH;
    return -1;
  }
  return NEXT(sendto)(fd, data, size, flags, address, length);
}

ssize_t sendmsg(int fd, const struct msghdr *message, int flags) {
  if (message && message->msg_name && !is_loopback((const struct sockaddr *)message->msg_name)) {
    record_address("send", (const struct sockaddr *)message->msg_name);
    errno = ENETUNREACH;
    return -1;
  }
  return NEXT(sendmsg)(fd, message, flags);
}

static int is_local_name(const char *name) {
  if (!name) return 1;
  if (strcmp(name, "localhost") == 0) return 1;
  unsigned char bytes[16];
  if (inet_pton(AF_INET, name, bytes) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, name, bytes) == 1) {
    static const unsigned char one[16] = {[15] = 1};
    return memcmp(bytes, one, 16) == 0;
  }
  return 0;
}

int getaddrinfo(const char *name, const char *service, const struct addrinfo *hints, struct addrinfo **result) {
  if (!is_local_name(name)) {
    if (!each_listed(is_named, name)) {
      record("name", name);
      return EAI_NONAME;
    }
    const unsigned key = host_key(name);
    char own[32];
    snprintf(own, sizeof own, "127.%u.%u.254", key >> 8, key & 0xFF);
    struct addrinfo numeric = {0};
    if (hints) numeric = *hints;
    if (numeric.ai_family == AF_INET6) return EAI_NONAME;
    numeric.ai_family = AF_INET;
    numeric.ai_flags = (numeric.ai_flags | AI_NUMERICHOST) & ~AI_ADDRCONFIG;
    return NEXT(getaddrinfo)(own, service, &numeric, result);
  }
  return NEXT(getaddrinfo)(name, service, hints, result);
}

struct hostent *gethostbyname(const char *name) {
  if (!is_local_name(name)) {
    record("name", name);
    h_errno = HOST_NOT_FOUND;
    return NULL;
  }
  return NEXT(gethostbyname)(name);
}

struct hostent *gethostbyname2(const char *name, int family) {
  if (!is_local_name(name)) {
    record("name", name);
    h_errno = HOST_NOT_FOUND;
    return NULL;
  }
  return NEXT(gethostbyname2)(name, family);
}

int gethostbyname_r(const char *name, struct hostent *entry, char *buffer, size_t size, struct hostent **result,
                    int *error) {
  if (!is_local_name(name)) {
    record("name", name);
    *result = NULL;
    *error = HOST_NOT_FOUND;
    return 0;
  }
  return NEXT(gethostbyname_r)(name, entry, buffer, size, result, error);
}

int gethostbyname2_r(const char *name, int family, struct hostent *entry, char *buffer, size_t size,
                     struct hostent **result, int *error) {
  if (!is_local_name(name)) {
    record("name", name);
    *result = NULL;
    *error = HOST_NOT_FOUND;
    return 0;
  }
  return NEXT(gethostbyname2_r)(name, family, entry, buffer, size, result, error);
}

/* The resolver's own queries (DnsQuery goes through them). */
int res_query(const char *name, int class_, int type, unsigned char *answer, int size) {
  (void)class_, (void)type, (void)answer, (void)size;
  record("query", name);
  h_errno = HOST_NOT_FOUND;
  return -1;
}

int res_search(const char *name, int class_, int type, unsigned char *answer, int size) {
  return res_query(name, class_, type, answer, size);
}

/* The same, under the names older resolver headers give them, and with a resolver state. */
int __res_query(const char *name, int class_, int type, unsigned char *answer, int size) {
  return res_query(name, class_, type, answer, size);
}
int __res_search(const char *name, int class_, int type, unsigned char *answer, int size) {
  return res_query(name, class_, type, answer, size);
}
int res_nquery(void *state, const char *name, int class_, int type, unsigned char *answer, int size) {
  (void)state;
  return res_query(name, class_, type, answer, size);
}
int res_nsearch(void *state, const char *name, int class_, int type, unsigned char *answer, int size) {
  (void)state;
  return res_query(name, class_, type, answer, size);
}
int __res_nquery(void *state, const char *name, int class_, int type, unsigned char *answer, int size) {
  (void)state;
  return res_query(name, class_, type, answer, size);
}
int __res_nsearch(void *state, const char *name, int class_, int type, unsigned char *answer, int size) {
  (void)state;
  return res_query(name, class_, type, answer, size);
}
