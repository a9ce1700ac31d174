#pragma once

#include <QtGlobal>

namespace lumivane::gate {

// Every limit of the gate's HTTP side, each with its default and why.
struct HttpLimits {
    // Open at once; at the limit the library stops accepting and new
    // connections wait in the listen queue.
    int maxConnections = 1024;
    // 0: one per core this process may run on; a check takes microseconds and
    // never waits, so more threads would only take turns.
    int threads = 0;
    // Each request (head and any body) must have arrived this long after the
    // connection became ready for it: accepted, or the previous answer sent.
    // Reading a byte does not move it. Also the limit for a client that stops
    // reading its answer.
    int requestTimeoutSeconds = 20;
    // Request line and header fields; longer gets 431. The documented nginx
    // configuration passes none of the client's own fields; Caddy passes all.
    int headBytes = 24 * 1024;
    // Bodies are read and dropped (answers depend on the head alone); a larger
    // one gets 413 as it crosses this mark.
    qint64 bodyBytes = 64 * 1024;
    // What one connection may hold: its head, the parsed fields and the
    // answer's head. Above headBytes, so a refusal still fits; small, as the
    // library zeroes it after every request.
    int connectionMemory = 32 * 1024;
    // Descriptors kept back from the open-files limit when sizing
    // maxConnections: the listening socket, the library's own, secret files on reload.
    int reservedDescriptors = 128;
    // After a refusal, what the client still sends is read before the close,
    // so the close does not answer it with a reset that can destroy the
    // refusal on its way. Only while bytes keep coming (at most drainGapMs
    // apart), and never more than this long or this much: the worker's other
    // connections wait meanwhile. A refused client that sends nothing more
    // costs no wait.
    int drainMs = 20;
    int drainGapMs = 5;
    qint64 drainBytes = 512 * 1024;
    // How often the deadline keeper looks: a deadline is kept to within this.
    int deadlineTickMs = 250;
    // The library's own messages at most this often, so a flood of bad
    // clients cannot fill the log.
    int libraryLogIntervalMs = 1000;
};

} // namespace lumivane::gate
