// SPDX-License-Identifier: Apache-2.0
// WebSocket frames written and read by hand, for raw-socket clients in the
// tests and the benchmarks: what a well-behaved client sends, what a broken
// one sends, and the close code the desk answers with.
#pragma once

#include <QByteArray>
#include <QtEndian>

namespace tolmara::testing {

// A client's frame: masked, as a client must send it, unless `masked` is
// false. Payloads up to 64 kB.
inline QByteArray clientFrame(quint8 opcode, const QByteArray& payload, bool masked = true) {
    QByteArray frame;
    frame += static_cast<char>(0x80 | opcode);
    const char maskBit = masked ? static_cast<char>(0x80) : static_cast<char>(0);
    if (payload.size() < 126) {
        frame += static_cast<char>(maskBit | static_cast<char>(payload.size()));
    } else {
        frame += static_cast<char>(maskBit | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xff);
    }
    if (!masked) return frame + payload;
    const char mask[4] = {0x5a, 0x13, 0x77, 0x21};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// The close code of the first close frame among the desk's frames, or 0.
inline int closeCodeIn(const QByteArray& frames) {
    qsizetype at = 0;
    while (at + 2 <= frames.size()) {
        const int opcode = frames[at] & 0x0f;
        qint64 length = frames[at + 1] & 0x7f;
        qsizetype data = at + 2;
        if (length == 126) {
            if (data + 2 > frames.size()) return 0;
            length = qFromBigEndian<quint16>(frames.constData() + data);
            data += 2;
        } else if (length == 127) {
            if (data + 8 > frames.size()) return 0;
            length = static_cast<qint64>(qFromBigEndian<quint64>(frames.constData() + data));
            data += 8;
        }
        if (data + length > frames.size()) return 0;
        if (opcode == 0x8 && length >= 2) return qFromBigEndian<quint16>(frames.constData() + data);
        at = data + length;
    }
    return 0;
}

}  // namespace tolmara::testing
