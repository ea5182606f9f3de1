/*
 * Turns error codes into the Spanish messages the operator reads, without touching any box itself.
 * Refusals of the programmer link map one to one to a sentence, while file failures are built from
 * the attempted action, the path and a reason clause. An empty result means there is nothing to
 * say here, and callers rely on that to leave a box as it is. Nothing is stored between calls.
 */
#include "error_texts.h"

#include "protocol.h"

QString refusalText(ChipError error)
{
    switch (error) {
    // After a timed-out write, for example, writeRom gets an empty text here and leaves Bconsola2
    // alone, so "Fast write" stays there.
    case ChipError::None:
    case ChipError::TimedOut:
    case ChipError::LinkLost:
        return {};
    case ChipError::NotFound:
        return QStringLiteral("Grabador no encontrado");
    case ChipError::Unplugged:
        return QStringLiteral("Grabador desconectado");
    case ChipError::Unanswered:
        return QStringLiteral("Grabador sin respuesta al reconectar");
    case ChipError::Closed:
        return QStringLiteral("Puerto cerrado");
    case ChipError::BadAddress:
        // Addresses count from 0, so the highest one accepted is one less than the chip's size.
        return QStringLiteral("Dirección no válida: cifras, de 0 a %1").arg(protocol::chipSize - 1);
    case ChipError::BadImage:
        return QStringLiteral("La imagen no tiene los %1 bytes de un banco")
            .arg(protocol::bankSize);
    case ChipError::Interrupted:
        return QStringLiteral("Interrumpido");
    case ChipError::WrongEcho:
        return QStringLiteral("El grabador seleccionó otra dirección");
    case ChipError::BankTooLong:
        return QStringLiteral("Banco con bytes de más: lectura rechazada");
    }
    // The switch has no default, so a compiler can warn when a new enumerator lacks a case.
    return {};
}

namespace {

// Gives only the clause after the colon in fileErrorText's sentences. WrongSize has none because
// fileErrorText words it whole beforehand.
QString reasonText(const FileError &error)
{
    switch (error.kind) {
    case FileError::Kind::None:
    case FileError::Kind::WrongSize:
        return {};
    case FileError::Kind::Folder:
        return QStringLiteral("es una carpeta");
    case FileError::Kind::Pipe:
        return QStringLiteral("es una tubería con nombre, no un archivo");
    case FileError::Kind::Device:
        return QStringLiteral("es un dispositivo, no un archivo");
    case FileError::Kind::NotRegular:
        return QStringLiteral("no es un archivo normal");
    case FileError::Kind::ReadOnlyFile:
        return QStringLiteral("el archivo es de solo lectura");
    case FileError::Kind::ReadOnlyFolder:
        return QStringLiteral("la carpeta es de solo lectura");
    case FileError::Kind::Missing:
        // Saving can create the file but not its folder, so what is missing depends on the action.
        return error.action == FileError::Action::Save ? QStringLiteral("no existe la carpeta")
                                                       : QStringLiteral("no existe el archivo");
    case FileError::Kind::PermissionDenied:
        return QStringLiteral("permiso denegado");
    case FileError::Kind::ReadOnlyFileSystem:
        return QStringLiteral("sistema de archivos de solo lectura");
    case FileError::Kind::DiskFull:
        return QStringLiteral("disco lleno");
    case FileError::Kind::InputOutput:
        return QStringLiteral("error de entrada/salida");
    case FileError::Kind::System:
        return error.systemReason;
    }
    return {};
}

} // namespace

QString fileErrorText(const FileError &error)
{
    if (error.ok())
        return {};
    // Tested before the action, since its sentence needs both sizes. The single arg call fills all
    // places in one pass, so a path containing "%2" is kept literally.
    if (error.kind == FileError::Kind::WrongSize)
        return QStringLiteral("%1 tiene %2 bytes; se esperaban %3")
            .arg(error.path, QString::number(error.size), QString::number(error.wanted));
    switch (error.action) {
    case FileError::Action::Open:
        return QStringLiteral("No se pudo abrir %1: %2").arg(error.path, reasonText(error));
    case FileError::Action::Read:
        return QStringLiteral("No se pudo leer %1: %2").arg(error.path, reasonText(error));
    case FileError::Action::Save:
        return QStringLiteral("No se pudo guardar %1: %2").arg(error.path, reasonText(error));
    }
    return {};
}
