// report_texts.h: the fixed texts of the inventory report in the seven interface languages, and money and
// dates written the way each language writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trovefold::reports {

enum class ReportText : std::uint8_t {
    Title,
    Workspace,
    ReportDate,
    Branch,
    WholeInventory,
    ItemCount,
    PricedCount,
    UnpricedCount,
    TotalValue,
    ItemColumn,
    QuantityColumn,
    PriceColumn,
    ValueColumn,
    SectionTotal,
    Total,
    Page,
    Unpriced,
    Continued,
};
inline constexpr std::size_t ReportTextCount = 18;

/// The language of one report: its texts and its number and date forms.
class ReportLocale {
public:
    /// Russian, the source language.
    ReportLocale() = default;
    /// The locale of an interface language code ("ru", "en", "de", "fr", "es", "it", "pt-BR"), or nullopt.
    [[nodiscard]] static std::optional<ReportLocale> find(std::string_view code);

    [[nodiscard]] std::string_view code() const noexcept;
    [[nodiscard]] std::string_view text(ReportText which) const noexcept;
    /// Minor units with two decimals and grouped thousands: "1 234,56" (ru, fr), "1.234,56" (de, es, it,
    /// pt-BR), "1,234.56" (en).
    [[nodiscard]] std::string money(std::int64_t minor) const;
    /// The local date and time of `millis`: "04.01.2027 18:05" (ru, de), "04/01/2027 18:05" (fr, es, it,
    /// pt-BR), "01/04/2027 6:05 PM" (en).
    [[nodiscard]] std::string dateTime(std::int64_t millis) const;

private:
    explicit ReportLocale(std::size_t index) : m_index(index) { }
    std::size_t m_index = 0;
};

} // namespace trovefold::reports
