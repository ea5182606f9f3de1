#pragma once

#include "mscomm.h"

#include <QByteArray>

// Bytes put into a port's receive queue as if they had come from the line: the event loop
// then delivers them one notification at a time, with no device behind the port.
class ReceivedBytes
{
public:
    static void deliver(MSComm &port, const QByteArray &bytes)
    {
        port.m_received.append(bytes);
        port.scheduleNotification();
    }
};
