// inventory_generator.cpp: deterministic household inventories of any size.
#include "bench/support/inventory_generator.h"

#include "server/core/values.h"
#include "server/data/records.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace trovefold::bench {

namespace {

using json::Value;

constexpr std::array<std::string_view, 8> RoomNames
    = { "Кухня", "Гостиная", "Спальня", "Детская", "Кабинет", "Кладовая", "Гараж", "Балкон" };
constexpr std::array<std::string_view, 6> ShelfNames = { "Шкаф", "Стеллаж", "Полка", "Комод", "Тумба", "Antresol" };
constexpr std::array<std::string_view, 5> BoxNames = { "Коробка", "Ящик", "Контейнер", "Пакет", "Storage box" };
constexpr std::array<std::string_view, 24> ThingNames
    = { "Дрель", "Отвёртка", "Кабель USB-C", "Зарядное устройство", "Фотоаппарат", "Книга", "Настольная игра",
          "Ёлочные игрушки", "Шуруповёрт", "Фен", "Наушники", "Плед", "Термос", "Палатка", "Spare keys", "HDMI cable",
          "Паспорт (копия)", "Гирлянда", "Аптечка", "Утюг", "Пылесос", "Рулетка", "Коньки", "Ласты" };
constexpr std::array<std::string_view, 6> NoteParts = { "Гарантия до конца года, чек в папке с документами.",
    "Купили на распродаже", "Не хватает одной детали — спросить в сервисе.", "Взять на дачу летом",
    "Lent to a neighbour once; returned with the case.", "Хрупкое! Не ставить сверху тяжёлое." };
constexpr std::array<std::string_view, 12> TagNames = { "Электроника", "Инструменты", "Документы", "Сезонное",
    "Хрупкое", "Подарки", "Ремонт", "Дача", "Спорт", "Кухня", "Детское", "Важное" };

class Generator {
public:
    explicit Generator(std::uint64_t seed) : m_random(seed) { }

    std::string uuid()
    {
        static constexpr char Hex[] = "0123456789abcdef";
        std::uint64_t const high = m_random();
        std::uint64_t const low = m_random();
        std::array<unsigned char, 16> bytes {};
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>(high >> (8 * i));
            bytes[8 + i] = static_cast<unsigned char>(low >> (8 * i));
        }
        bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
        bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
        std::string out;
        out.reserve(36);
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                out.push_back('-');
            out.push_back(Hex[bytes[i] >> 4]);
            out.push_back(Hex[bytes[i] & 15]);
        }
        return out;
    }

    std::string hash()
    {
        static constexpr char Hex[] = "0123456789abcdef";
        std::string out(64, '0');
        for (std::size_t i = 0; i < out.size(); i += 16) {
            std::uint64_t bits = m_random();
            for (std::size_t k = 0; k < 16; ++k, bits >>= 4)
                out[i + k] = Hex[bits & 15];
        }
        return out;
    }

    std::uint64_t below(std::uint64_t bound) { return m_random() % bound; }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
    template <typename Words> std::string_view pick(Words const& words) { return words[below(words.size())]; }

    /// A time in the two years before the generator's "now", in milliseconds.
    std::int64_t pastMillis() { return Now - static_cast<std::int64_t>(below(2LL * 365 * 24 * 3600 * 1000)); }

    static constexpr std::int64_t Now = 1'765'800'000'000;

private:
    std::mt19937_64 m_random;
};

// Built by appending: GCC 12 warns falsely (-Wrestrict, bug 105329) about `"literal" + std::string` at -O2.
std::string cat(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (std::string_view const part : parts)
        out.append(part);
    return out;
}

struct Stamp {
    std::int64_t created;
    std::int64_t updated;
};

void setStamp(Value& record, Stamp stamp, std::string const& deviceId, bool withCreated = true)
{
    if (withCreated)
        record.set("createdAtMillis", Value::integer(stamp.created));
    record.set("updatedAtMillis", Value::integer(stamp.updated));
    record.set("revisionCounter", Value::integer(stamp.updated));
    record.set("revisionDeviceId", Value(deviceId));
}

} // namespace

data::State generateInventory(std::size_t itemCount, std::uint64_t seed)
{
    Generator gen(seed);
    data::State state;
    std::string const deviceId = cat({ "desktop-", gen.uuid() });
    std::string const otherDevice = cat({ "desktop-", gen.uuid() });
    std::int64_t maxRevision = 0;

    // The containers come first so that every thing has somewhere to be: about one room per 5,000 items,
    // a dozen pieces of furniture per room and up to eight boxes per piece.
    std::size_t const rooms = std::clamp<std::size_t>(itemCount / 5000, 1, 40);
    std::size_t const shelves = std::min(rooms * 12, itemCount / 4);
    std::size_t const boxes = std::min(shelves * 8, itemCount / 3);
    std::vector<std::string> ids;
    ids.reserve(itemCount);
    std::vector<std::string> containers;

    for (std::size_t i = 0; i < itemCount; ++i) {
        std::string id = gen.uuid();
        Value item = Value::newObject();
        std::string name;
        Value parent;
        if (i < rooms) {
            name = cat({ gen.pick(RoomNames), " ", std::to_string(i + 1) });
        } else if (i < rooms + shelves) {
            name = cat({ gen.pick(ShelfNames), " ", std::to_string(i - rooms + 1) });
            parent = Value(ids[gen.below(rooms)]);
        } else if (i < rooms + shelves + boxes) {
            name = cat({ gen.pick(BoxNames), " №", std::to_string(i - rooms - shelves + 1) });
            parent = Value(ids[rooms + gen.below(std::max<std::size_t>(shelves, 1))]);
        } else {
            name = std::string(gen.pick(ThingNames));
            if (gen.chance(30))
                name.append(" ").append(std::to_string(gen.below(100)));
            // Most things sit in a box or on a shelf; the rest inside other things (a case inside a bag).
            std::size_t const pool = gen.chance(70) ? rooms + shelves + boxes : ids.size();
            parent = Value(ids[gen.below(pool)]);
            // One catch-all container per house (the box of cables, the sewing tin) gathers thousands.
            if (gen.chance(3))
                parent = Value(ids[std::min(rooms + shelves, ids.size() - 1)]);
        }
        std::string note;
        if (gen.chance(45)) {
            note = gen.pick(NoteParts);
            if (gen.chance(30))
                note.append("\n").append(gen.pick(NoteParts));
        }
        Stamp const stamp { gen.pastMillis(), 0 };
        Stamp const full { stamp.created,
            stamp.created + static_cast<std::int64_t>(gen.below(30LL * 24 * 3600 * 1000)) };
        maxRevision = std::max(maxRevision, full.updated);

        item.set("id", Value(id));
        item.set("name", Value(name));
        item.set("note", Value(note));
        item.set("parentId", parent);
        item.set("quantity", Value::integer(gen.chance(80) ? 1 : 1 + static_cast<std::int64_t>(gen.below(12))));
        if (gen.chance(35))
            item.set("purchasePriceMinor", Value::integer(static_cast<std::int64_t>(gen.below(5'000'000))));
        item.set("favorite", Value(gen.chance(5)));
        item.set("deleted", Value(gen.chance(2)));
        if (gen.chance(10) && !parent.isNull()) {
            item.set("positionParentId", parent);
            item.set("positionX", Value::floating(static_cast<double>(gen.below(1000)) / 1000.0));
            item.set("positionY", Value::floating(static_cast<double>(gen.below(1000)) / 1000.0));
        }
        if (gen.chance(1))
            item.set("customCodes",
                Value(json::Array { Value(json::Object({ { "type", Value("EAN13") },
                    { "value", Value(std::to_string(4'600'000'000'000 + gen.below(1'000'000'000))) } })) }));
        setStamp(item, full, gen.chance(80) ? deviceId : otherDevice);

        // Photos: the first one's hash is the item's image hash.
        if (gen.chance(60)) {
            std::size_t const photoCount = 1 + gen.below(3);
            for (std::size_t p = 0; p < photoCount; ++p) {
                std::string photoId = gen.uuid();
                std::string photoHash = gen.hash();
                if (p == 0)
                    item.set("imageHash", Value(photoHash));
                Value photo = Value::newObject();
                photo.set("id", Value(photoId));
                photo.set("itemId", Value(id));
                photo.set("sortOrder", Value::integer(static_cast<std::int64_t>(p)));
                photo.set("imageHash", Value(photoHash));
                photo.set("deleted", Value(false));
                setStamp(photo, full, deviceId);
                state.photos.emplace(photoId, data::normalizePhoto(photo));
            }
        }
        if (gen.chance(3)) {
            item.set("reminder", Value(true));
            Value reminder = Value::newObject();
            reminder.set("id", Value(gen.uuid()));
            reminder.set("itemId", Value(id));
            reminder.set("text", Value(cat({ "Проверить: ", name })));
            reminder.set(
                "triggerAtMillis", Value::integer(Generator::Now + static_cast<std::int64_t>(gen.below(1LL << 33))));
            reminder.set("repeatMode", Value(gen.chance(70) ? "NONE" : "MONTHLY"));
            reminder.set("status", Value("ACTIVE"));
            reminder.set("notified", Value(false));
            reminder.set("deleted", Value(false));
            setStamp(reminder, full, deviceId);
            state.reminders.push_back(data::normalizeRevisionRecord(reminder));
        }
        state.items.emplace(id, data::normalizeItem(item));
        ids.push_back(std::move(id));
    }

    std::vector<std::string> tagIds;
    for (std::size_t t = 0; t < TagNames.size() * 3; ++t) {
        std::string name = std::string(TagNames[t % TagNames.size()]);
        if (t >= TagNames.size())
            name.append(" ").append(std::to_string(t / TagNames.size() + 1));
        Value tag = Value::newObject();
        tag.set("id", Value(gen.uuid()));
        tag.set("name", Value(name));
        tag.set("normalizedName", Value(name)); // already lower case where it matters for a benchmark
        tag.set("colorArgb", Value::integer(0xFF000000LL | static_cast<std::int64_t>(gen.below(0x1000000))));
        tag.set("deleted", Value(false));
        setStamp(tag, { Generator::Now - 1000, Generator::Now - 1000 }, deviceId);
        tagIds.push_back(stringVal(tag.get("id")));
        state.tags.push_back(data::normalizeRevisionRecord(tag));
    }
    for (std::string const& id : ids) {
        if (!gen.chance(33))
            continue;
        std::size_t const links = 1 + gen.below(2);
        for (std::size_t l = 0; l < links; ++l) {
            Value link = Value::newObject();
            link.set("itemId", Value(id));
            link.set("tagId", Value(tagIds[gen.below(tagIds.size())]));
            link.set("deleted", Value(false));
            setStamp(link, { 0, Generator::Now - 500 }, deviceId, false);
            state.itemTags.push_back(data::normalizeRevisionRecord(link));
        }
    }
    for (std::size_t e = 0; e < std::min<std::size_t>(2, ids.size()); ++e) {
        Value exclusion = Value::newObject();
        exclusion.set("rootId", Value(ids[e]));
        exclusion.set("excluded", Value(true));
        exclusion.set("ownerDeviceId", Value(deviceId));
        setStamp(exclusion, { 0, Generator::Now - 100 }, deviceId, false);
        state.exclusions.emplace(ids[e], data::normalizeExclusion(exclusion));
    }

    state.meta.set("device_id", Value(deviceId));
    state.meta.set("max_revision", Value::integer(std::max(maxRevision, Generator::Now)));
    return state;
}

ScratchDir::ScratchDir()
{
    char const* base = std::getenv("TROVEFOLD_BENCH_DIR");
    std::filesystem::path const parent
        = base != nullptr && *base != '\0' ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    std::string pattern = (parent / "trovefold-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort(); // a benchmark without a folder to write in has nothing to measure
    m_path = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace trovefold::bench
