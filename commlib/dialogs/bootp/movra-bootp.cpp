// movra-bootp: opens the BOOTP server port for the IP-assignment dialog of a program that may not
// bind ports below 1024 itself. It is the only program of the installation that holds the right to
// (the file capability cap_net_bind_service; the package lets only the members of one group run
// it), so it does nothing else: it makes one UDP socket, bound to UDP port 67 on the one IPv4
// address it is given, and hands that socket over a local socket to the program that started it,
// then ends. It reads no environment, no files and no other input, and links only the C library.
//
//   movra-bootp ADDRESS      (standard input: a connected local socket, AF_UNIX)
//
// ADDRESS must be a unicast address of one of this computer's interfaces: never the wildcard
// 0.0.0.0, a broadcast or a multicast address. The socket is bound without SO_REUSEADDR, so it
// never shares the port with another program's socket (a BOOTP or DHCP server keeps its traffic;
// while one holds the port, the helper's bind is refused).
//
// On success the socket travels as SCM_RIGHTS with the one byte "0"; on failure a text
// "error <errno> <message>" comes back without a socket. Exit codes: 0 handed over, 1 the address
// was refused or the bind failed, 2 wrong use.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kCaller = 0; // standard input
constexpr unsigned short kBootpServerPort = 67;

bool sendAll(const void* data, size_t size, int fd) {
    msghdr msg{};
    iovec iov{const_cast<void*>(data), size};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t sent;
    do
        sent = ::sendmsg(kCaller, &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(size);
}

int fail(int error, const char* why = nullptr) {
    char text[200];
    const int n = std::snprintf(text, sizeof text, "error %d %s", error, why ? why : std::strerror(error));
    sendAll(text, size_t(n > 0 ? n : 0), -1);
    return 1;
}

// Why the address may not be bound, or nullptr when it is a unicast address of a local interface.
const char* refusal(in_addr address) {
    const uint32_t a = ntohl(address.s_addr);
    if (a == INADDR_ANY)
        return "0.0.0.0 (any address) is refused: only an interface's own address";
    if (a == INADDR_BROADCAST)
        return "a broadcast address is refused: only an interface's own address";
    if (IN_MULTICAST(a))
        return "a multicast address is refused: only an interface's own address";
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::strerror(errno);
    const char* why = "not an address of this computer's interfaces";
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const auto* broadcast = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr);
        if ((i->ifa_flags & IFF_BROADCAST) && broadcast && broadcast->sin_family == AF_INET &&
            broadcast->sin_addr.s_addr == address.s_addr) {
            why = "a broadcast address is refused: only an interface's own address";
            break;
        }
        if (own->sin_addr.s_addr == address.s_addr)
            why = nullptr;
    }
    ::freeifaddrs(list);
    return why;
}

} // namespace

int main(int argc, char** argv) {
    // The caller's end must be a local socket: nothing is ever written to a terminal or a file.
    struct stat st {};
    int type = 0, domain = 0;
    socklen_t len = sizeof type;
    if (::fstat(kCaller, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        ::getsockopt(kCaller, SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
        (len = sizeof domain, ::getsockopt(kCaller, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) ||
        domain != AF_UNIX) {
        std::fputs("movra-bootp: standard input must be a local socket; this program is started by "
                   "MovraTools' IP-assignment dialog\n",
                   stderr);
        return 2;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kBootpServerPort);
    if (argc != 2 || ::inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) {
        const char usage[] = "error 22 usage: movra-bootp IPV4-ADDRESS";
        sendAll(usage, sizeof usage - 1, -1);
        return 2;
    }

    if (const char* why = refusal(address.sin_addr))
        return fail(EADDRNOTAVAIL, why);

    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return fail(errno);
    // Broadcast, for the answers. No SO_REUSEADDR: the port is never shared with another socket.
    const int on = 1;
    if (::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return fail(errno);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(errno);
    const char ok = '0';
    if (!sendAll(&ok, 1, s))
        return 1;
    ::close(s);
    return 0;
}
