/* Preloaded into wine by scripts/wine-run: a Windows program under test reaches loopback only.
 * Its sockets may connect and send to 127.0.0.0/8 and ::1 (and to local sockets); any other
 * address fails as unreachable, and names other than "localhost" are not looked up, so no query
 * goes to the machine's resolver either. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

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

int connect(int fd, const struct sockaddr *address, socklen_t length) {
  if (!is_loopback(address)) {
    errno = ENETUNREACH;
    return -1;
  }
  return NEXT(connect)(fd, address, length);
}

ssize_t sendto(int fd, const void *data, size_t size, int flags, const struct sockaddr *address,
               socklen_t length) {
  if (!is_loopback(address)) {
    errno = ENETUNREACH;
    return -1;
  }
  return NEXT(sendto)(fd, data, size, flags, address, length);
}

ssize_t sendmsg(int fd, const struct msghdr *message, int flags) {
  if (message && message->msg_name && !is_loopback((const struct sockaddr *)message->msg_name)) {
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
  if (!is_local_name(name)) return EAI_NONAME;
  return NEXT(getaddrinfo)(name, service, hints, result);
}

struct hostent *gethostbyname(const char *name) {
  if (!is_local_name(name)) {
    h_errno = HOST_NOT_FOUND;
    return NULL;
  }
  return NEXT(gethostbyname)(name);
}

int gethostbyname_r(const char *name, struct hostent *entry, char *buffer, size_t size, struct hostent **result,
                    int *error) {
  if (!is_local_name(name)) {
    *result = NULL;
    *error = HOST_NOT_FOUND;
    return 0;
  }
  return NEXT(gethostbyname_r)(name, entry, buffer, size, result, error);
}

int gethostbyname2_r(const char *name, int family, struct hostent *entry, char *buffer, size_t size,
                     struct hostent **result, int *error) {
  if (!is_local_name(name)) {
    *result = NULL;
    *error = HOST_NOT_FOUND;
    return 0;
  }
  return NEXT(gethostbyname2_r)(name, family, entry, buffer, size, result, error);
}

/* The resolver's own queries (DnsQuery goes through them). */
int res_query(const char *name, int class_, int type, unsigned char *answer, int size) {
  (void)name, (void)class_, (void)type, (void)answer, (void)size;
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
