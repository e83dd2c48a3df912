// message_port.h - the POSIX stand-in for a dialog window: a queue of worker
// notifications that one front-end thread pumps.
//
// Delivery is that of window messages: a send blocks the sender until the
// pumping thread has handled that very notification; a post is queued and
// returns at once; notifications are handled in the order they were sent or
// posted. The port is a Window for the platform seam.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct MessagePort;

typedef void (*NotificationHandler)(void* context, uint32_t message, uint32_t wparam,
                                    uint32_t lparam);

// Null when memory is short.
MessagePort* MessagePortCreate();
// Only once no thread can send or post to it any more.
void MessagePortDestroy(MessagePort* port);
Window MessagePortWindow(MessagePort* port);

// Waits up to timeout_ms (negative: without limit) for the next notification
// and handles it with handler on the calling thread. 1 when one was handled,
// 0 on timeout.
int MessagePortPumpOne(MessagePort* port, NotificationHandler handler, void* context,
                       int timeout_ms);
