#pragma once

#include <QByteArray>
#include <QList>

// An image with holes: a value for some of the addresses 0 to size - 1, none for the others.
// A hole means "leave the chip as it is there".
class SparseImage
{
public:
    SparseImage() = default;
    // size addresses, all holes.
    explicit SparseImage(qint64 size);
    // Every byte given.
    static SparseImage whole(const QByteArray &bytes);

    qint64 size() const { return m_values.size(); }
    bool has(qint64 address) const { return m_present.at(address) != 0; }
    // The value at address; the erased value at a hole.
    char at(qint64 address) const { return m_values.at(address); }
    void set(qint64 address, char value);
    // Keeps the addresses below size; a larger size adds holes.
    void resize(qint64 size);

    // How many addresses have a value.
    qint64 givenCount() const { return m_given; }
    bool isEmpty() const { return m_given == 0; }
    // One past the highest address with a value; 0 when there is none.
    qint64 extent() const;

    // Every address, holes filled with fill.
    QByteArray filled(char fill) const;
    // under, of the same size, with every given byte put over it: what a chip that held under
    // holds once this image is written without touching its holes.
    QByteArray overlaidOn(const QByteArray &under) const;

    // Runs of consecutive given addresses, in address order.
    struct Run
    {
        qint64 address = 0;
        QByteArray bytes;
    };
    QList<Run> runs() const;

    bool operator==(const SparseImage &other) const = default;

private:
    QByteArray m_values;  // erased value at holes, so filled(erased) is a copy
    QByteArray m_present; // 1 where given
    qint64 m_given = 0;
};
