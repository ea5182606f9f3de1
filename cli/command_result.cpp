/*
 * Adds only the values that are set: an unknown device leaves its key out, not null.
 */
#include "command_result.h"

QJsonObject commonJson(const CommandResult &result)
{
    QJsonObject object;
    if (result.device)
        object.insert(QStringLiteral("device"), *result.device);
    if (result.banksRead)
        object.insert(QStringLiteral("banksRead"), jsonOfBanks(*result.banksRead));
    return object;
}
