#pragma once
/* The C interface of an Internet library module. A module exports these
   three functions by name; the program loads the module by name for each
   operation and frees it again, so a module keeps no state between calls. */

#include <stdint.h>

/* Kinds of connection, combined in the flags of InternetGetConnectedState. */
#define INET_CONNECTION_MODEM 1u
#define INET_CONNECTION_LAN 2u
#define INET_CONNECTION_PROXY 4u
#define INET_CONNECTION_MODEM_BUSY 8u
/* Set beside INET_CONNECTION_LAN when the module could not ask the service
   that dials: the connection is only assumed, and no dial can be made. */
#define INET_DIALER_NOT_INSTALLED 0x100u /* the service's program is missing */
#define INET_DIALER_NOT_ANSWERING 0x200u /* it is not running or gives no answer */

/* Flag of InternetDial: make the connection even when working offline. */
#define INET_DIAL_FORCE_ONLINE 1u

#define TIDEWELL_INET_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when a connection is up; *flags then receives its kinds. */
TIDEWELL_INET_EXPORT int InternetGetConnectedState(uint32_t* flags, uint32_t reserved);
/* Dials the named entry. 0 on success, *connection then receives a non-zero
   handle for InternetHangUp; any other result is the module's error code.
   parentWindow is the caller's native window (it may be ignored). */
TIDEWELL_INET_EXPORT uint32_t InternetDial(void* parentWindow, const char* entryName, uint32_t flags,
                                           uint32_t* connection, uint32_t reserved);
/* Hangs up a connection that InternetDial made. 0 on success. */
TIDEWELL_INET_EXPORT uint32_t InternetHangUp(uint32_t connection, uint32_t reserved);

typedef int (*InternetGetConnectedStateProc)(uint32_t* flags, uint32_t reserved);
typedef uint32_t (*InternetDialProc)(void* parentWindow, const char* entryName, uint32_t flags, uint32_t* connection,
                                     uint32_t reserved);
typedef uint32_t (*InternetHangUpProc)(uint32_t connection, uint32_t reserved);

#ifdef __cplusplus
}
#endif
