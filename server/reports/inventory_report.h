// inventory_report.h: the inventory report for an insurer: a cover with the totals, then one section per
// top-level branch with a row (thumbnail, name, place, note, quantity, price, value) per live item.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/core/json.h"
#include "server/core/result.h"
#include "server/labels/label_layout.h"
#include "server/reports/report_texts.h"

namespace trovefold::data {
class Store;
}

namespace trovefold::reports {

using labels::UnknownPaperMessage;
inline constexpr std::string_view UnknownReportLanguageMessage = "Неизвестный язык отчёта";

struct ReportRequest {
    std::string rootId; ///< empty: the whole inventory
    labels::Paper paper = labels::A4Paper;
    bool photos = true;
    ReportLocale locale;
};

/// The request of a body {"rootId"?, "paper"?: "a4" | "letter", "photos"?: bool, "language"?: code}; the language
/// defaults to `savedLanguage`, and to Russian when none was saved. Fails (Plain) with UnknownPaperMessage or
/// UnknownReportLanguageMessage.
[[nodiscard]] Result<ReportRequest> readReportRequest(json::Value const& body, std::string_view savedLanguage);

struct ReportDocument {
    std::string pdf;
    std::string fileName; ///< "trovefold-inventory-[root name-]YYYY-MM-DD.pdf", the name kept to letters and digits
    int pageCount = 0;
};

/// The report of the store's current state: live items only (the Trash left out, branches kept on this computer
/// included), the first photo of each item as a small thumbnail read from the images folder. Fails with
/// "Объект не найден" (NotFound) for a root that is missing, in the Trash or purged, or with the writer's error.
[[nodiscard]] Result<ReportDocument> inventoryReport(data::Store const& store, ReportRequest const& request,
    std::string_view workspaceName, std::chrono::system_clock::time_point now);

} // namespace trovefold::reports
