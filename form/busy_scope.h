#pragma once

#include "bank_operations.h"

// Marks an operation as running for as long as it lives. Scopes nest, because the write
// reads the bank back with the read operation; the outermost one tells the window.
class BankOperations::BusyScope
{
public:
    explicit BusyScope(BankOperations &operations) : m_operations(operations)
    {
        if (m_operations.m_depth++ == 0)
            emit m_operations.busyChanged(true);
    }
    ~BusyScope()
    {
        if (--m_operations.m_depth == 0)
            emit m_operations.busyChanged(false);
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    BankOperations &m_operations;
};
