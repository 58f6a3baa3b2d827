// report_texts.cpp: the report's text tables and number and date forms.
#include "server/reports/report_texts.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace trovefold::reports {
namespace {

struct Language {
    std::string_view code;
    std::string_view thousands; // between groups of three digits
    char decimal;
    char dateSeparator;
    bool monthFirst; // and a twelve-hour clock
    std::array<std::string_view, ReportTextCount> texts;
};

// In ReportText order. Printed in the report in its own language, so they are not user messages of the page.
constexpr std::array<Language, 7> Languages { {
    { "ru", "\u00A0", ',', '.', false,
        { "Опись имущества", "Пространство", "Дата отчёта", "Раздел", "Всё имущество", "Объектов", "С ценой",
            "Без цены", "Общая стоимость", "Объект", "Кол-во", "Цена", "Стоимость", "Итого по разделу", "Итого",
            "Страница", "без цены", "продолжение" } },
    { "en", ",", '.', '/', true,
        { "Inventory report", "Workspace", "Report date", "Branch", "Whole inventory", "Items", "Priced", "Unpriced",
            "Total value", "Item", "Qty", "Price", "Value", "Section total", "Total", "Page", "unpriced",
            "continued" } },
    { "de", ".", ',', '.', false,
        { "Inventarbericht", "Arbeitsbereich", "Berichtsdatum", "Bereich", "Gesamtes Inventar", "Objekte", "Mit Preis",
            "Ohne Preis", "Gesamtwert", "Objekt", "Menge", "Preis", "Wert", "Summe des Bereichs", "Summe", "Seite",
            "ohne Preis", "Fortsetzung" } },
    { "fr", "\u00A0", ',', '/', false,
        { "Inventaire des biens", "Espace de travail", "Date du rapport", "Section", "Tout l’inventaire", "Objets",
            "Avec prix", "Sans prix", "Valeur totale", "Objet", "Qté", "Prix", "Valeur", "Total de la section", "Total",
            "Page", "sans prix", "suite" } },
    { "es", ".", ',', '/', false,
        { "Inventario de bienes", "Espacio de trabajo", "Fecha del informe", "Sección", "Todo el inventario", "Objetos",
            "Con precio", "Sin precio", "Valor total", "Objeto", "Cant.", "Precio", "Valor", "Total de la sección",
            "Total", "Página", "sin precio", "continuación" } },
    { "it", ".", ',', '/', false,
        { "Inventario dei beni", "Spazio di lavoro", "Data del rapporto", "Sezione", "Tutto l’inventario", "Oggetti",
            "Con prezzo", "Senza prezzo", "Valore totale", "Oggetto", "Qtà", "Prezzo", "Valore", "Totale della sezione",
            "Totale", "Pagina", "senza prezzo", "continua" } },
    { "pt-BR", ".", ',', '/', false,
        { "Inventário de bens", "Espaço de trabalho", "Data do relatório", "Seção", "Todo o inventário", "Objetos",
            "Com preço", "Sem preço", "Valor total", "Objeto", "Qtd.", "Preço", "Valor", "Total da seção", "Total",
            "Página", "sem preço", "continuação" } },
} };

} // namespace

std::optional<ReportLocale> ReportLocale::find(std::string_view code)
{
    for (std::size_t i = 0; i < Languages.size(); ++i) {
        if (Languages[i].code == code)
            return ReportLocale(i);
    }
    return std::nullopt;
}

std::string_view ReportLocale::code() const noexcept { return Languages[m_index].code; }

std::string_view ReportLocale::text(ReportText which) const noexcept
{
    return Languages[m_index].texts[static_cast<std::size_t>(which)];
}

std::string ReportLocale::money(std::int64_t minor) const
{
    Language const& language = Languages[m_index];
    bool const negative = minor < 0;
    auto const magnitude = negative ? 0 - static_cast<std::uint64_t>(minor) : static_cast<std::uint64_t>(minor);
    std::string const whole = std::to_string(magnitude / 100);
    std::string out = negative ? "-" : "";
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            out += language.thousands;
        out += whole[i];
    }
    char cents[4];
    std::snprintf(cents, sizeof cents, "%02u", static_cast<unsigned>(magnitude % 100));
    out += language.decimal;
    out += cents;
    return out;
}

std::string ReportLocale::dateTime(std::int64_t millis) const
{
    Language const& language = Languages[m_index];
    std::time_t const seconds = static_cast<std::time_t>(millis / 1000);
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[96];
    char const s = language.dateSeparator;
    if (language.monthFirst) {
        int const hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
        std::snprintf(text, sizeof text, "%02d%c%02d%c%04d %d:%02d %s", local.tm_mon + 1, s, local.tm_mday, s,
            local.tm_year + 1900, hour, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
    } else {
        std::snprintf(text, sizeof text, "%02d%c%02d%c%04d %02d:%02d", local.tm_mday, s, local.tm_mon + 1, s,
            local.tm_year + 1900, local.tm_hour, local.tm_min);
    }
    return text;
}

} // namespace trovefold::reports
