/*
 * Turns plain values into what the link sheets show, keeping no state, so the same input gives the
 * same answer.
 */
#include "app/browserlink/link_sheet_rules.h"

namespace tidewick::app {

QColor linkPageBackground(bool dark) { return dark ? QColor(29, 27, 25) : QColor(251, 247, 242); }

QString linkCodeAreaState(const QString& phase, bool isExpired) {
    if (phase == QLatin1String("running"))
        return isExpired ? QStringLiteral("expired") : QStringLiteral("code");
    if (phase == QLatin1String("noNetwork") || phase == QLatin1String("failed"))
        return phase;
    return QStringLiteral("starting");
}

QString linkFolderName(const QString& path) {
    QString trimmed = path;
    // "/home/a//" loses both slashes and gives "a"; "/" stays whole because trimming stops at one
    // character.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const auto slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 || trimmed.size() == 1 ? trimmed : trimmed.mid(slash + 1);
}

}  // namespace tidewick::app
