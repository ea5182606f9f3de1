/*
 * Stores a value and a presence flag per address in two arrays of equal length, with a running
 * count of the flags set. Each change of one must keep the others in step. Holes carry the erased
 * value, which lets whole-array copies and the defaulted comparison work without looking at the
 * flags.
 */
#include "sparse_image.h"

#include "protocol.h"

SparseImage::SparseImage(qint64 size) : m_values(size, protocol::erasedByte), m_present(size, '\0')
{
}

SparseImage SparseImage::whole(const QByteArray &bytes)
{
    SparseImage image;
    image.m_values = bytes;
    image.m_present = QByteArray(bytes.size(), '\1');
    image.m_given = bytes.size();
    return image;
}

void SparseImage::set(qint64 address, char value)
{
    // Overwriting a given address must not count it twice.
    if (!has(address)) {
        m_present[address] = '\1';
        ++m_given;
    }
    m_values[address] = value;
}

void SparseImage::resize(qint64 size)
{
    // The flags about to be cut off are counted while they still exist.
    if (size < this->size())
        m_given -= m_present.mid(size).count('\1');
    m_values.resize(size, protocol::erasedByte);
    m_present.resize(size, '\0');
}

qint64 SparseImage::extent() const
{
    // Without any value the search returns -1, which makes the extent 0.
    const qsizetype last = m_present.lastIndexOf('\1');
    return last + 1;
}

QByteArray SparseImage::filled(char fill) const
{
    if (fill == protocol::erasedByte)
        return m_values;
    QByteArray bytes = m_values;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (m_present.at(i) == 0)
            bytes[i] = fill;
    }
    return bytes;
}

QByteArray SparseImage::overlaidOn(const QByteArray &under) const
{
    Q_ASSERT(under.size() == size());
    QByteArray bytes = under;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (m_present.at(i) != 0)
            bytes[i] = m_values.at(i);
    }
    return bytes;
}

QList<SparseImage::Run> SparseImage::runs() const
{
    QList<Run> found;
    qsizetype i = 0;
    while (i < size()) {
        if (m_present.at(i) == 0) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < size() && m_present.at(i) != 0)
            ++i;
        // Flags set at 1, 2 and 5 give a two-byte run at 1 and a one-byte run at 5.
        found.append({start, m_values.mid(start, i - start)});
    }
    return found;
}
