// item_tree.cpp: the depth-first walk behind every report and export.
#include "server/reports/item_tree.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/inventory/item_value.h"

namespace trovefold::reports {
namespace {

struct Node {
    json::Value const* item;
    std::string_view id;
    std::string sortName;
};

using Children = std::unordered_map<std::string_view, std::vector<Node>>;

bool sortedBefore(Node const& a, Node const& b)
{
    if (a.sortName != b.sortName)
        return a.sortName < b.sortName;
    return a.id < b.id;
}

class Walk {
public:
    Walk(data::State const& state, TreeListing& listing) : m_state(state), m_listing(listing)
    {
        for (auto const& [id, item] : state.items) {
            if (inventory::isLiveItem(item))
                m_children[item.get("parentId").text()].push_back(
                    { &item, id, text::toLower(item.get("name").text()) });
        }
        for (auto& [parent, nodes] : m_children)
            std::sort(nodes.begin(), nodes.end(), sortedBefore);
    }

    [[nodiscard]] bool isLive(std::string_view id) const
    {
        auto const found = m_state.items.find(id);
        return found != m_state.items.end() && inventory::isLiveItem(found->second);
    }

    /// The items whose parent is not live, sorted: the tops of the whole inventory.
    [[nodiscard]] std::vector<Node> tops() const
    {
        std::vector<Node> tops;
        for (auto const& [parent, nodes] : m_children) {
            if (parent.empty() || !isLive(parent))
                tops.insert(tops.end(), nodes.begin(), nodes.end());
        }
        std::sort(tops.begin(), tops.end(), sortedBefore);
        return tops;
    }

    [[nodiscard]] std::vector<Node> const* childrenOf(std::string_view id) const
    {
        auto const found = m_children.find(id);
        return found == m_children.end() ? nullptr : &found->second;
    }

    /// Lists `top` and everything below it as one new section.
    void section(Node const& top, std::string path, bool withChildren = true)
    {
        m_listing.sections.push_back({ m_listing.entries.size(), 0 });
        std::size_t const section = m_listing.sections.size() - 1;
        // An explicit stack: a deep chain of boxes must not exhaust the thread's stack.
        struct Pending {
            Node const* node;
            std::size_t depth;
            std::string path;
        };
        std::vector<Pending> stack { { &top, 0, std::move(path) } };
        while (!stack.empty()) {
            Pending pending = std::move(stack.back());
            stack.pop_back();
            if (!m_seen.insert(pending.node->id).second)
                continue;
            auto const& item = *pending.node->item;
            m_listing.entries.push_back(
                { &item, pending.node->id, item.get("parentId").text(), pending.depth, section, pending.path });
            if (!withChildren && pending.depth == 0)
                continue;
            if (auto const* children = childrenOf(pending.node->id)) {
                std::string const childPath = pending.path.empty()
                    ? std::string(item.get("name").text())
                    : pending.path + std::string(PathSeparator) + std::string(item.get("name").text());
                for (auto child = children->rbegin(); child != children->rend(); ++child)
                    stack.push_back({ &*child, pending.depth + 1, childPath });
            }
        }
        m_listing.sections.back().count = m_listing.entries.size() - m_listing.sections.back().first;
    }

    /// Live items never reached (a loop of parent links with no way in), listed from their first member.
    void loops()
    {
        std::vector<Node> missed;
        for (auto const& [parent, nodes] : m_children) {
            for (auto const& node : nodes) {
                if (!m_seen.contains(node.id))
                    missed.push_back(node);
            }
        }
        std::sort(missed.begin(), missed.end(), sortedBefore);
        for (auto const& node : missed) {
            if (!m_seen.contains(node.id))
                section(node, {});
        }
    }

    [[nodiscard]] bool seen(std::string_view id) const { return m_seen.contains(id); }

private:
    data::State const& m_state;
    TreeListing& m_listing;
    Children m_children;
    std::unordered_set<std::string_view> m_seen;
};

// The path of the live ancestors of `id`, from the top, guarded against loops.
std::string pathAbove(data::State const& state, std::string_view id)
{
    std::vector<std::string_view> names;
    std::unordered_set<std::string_view> seen { id };
    auto current = state.items.find(id);
    while (current != state.items.end()) {
        std::string_view const parent = current->second.get("parentId").text();
        if (parent.empty() || !seen.insert(parent).second)
            break;
        current = state.items.find(parent);
        if (current == state.items.end() || !inventory::isLiveItem(current->second))
            break;
        names.push_back(current->second.get("name").text());
    }
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty())
            path += PathSeparator;
        path += *name;
    }
    return path;
}

} // namespace

Result<TreeListing> listTree(data::State const& state, std::string_view rootId)
{
    TreeListing listing;
    Walk walk(state, listing);
    if (rootId.empty()) {
        for (auto const& top : walk.tops())
            walk.section(top, {});
        walk.loops();
        return listing;
    }
    auto const root = state.items.find(rootId);
    if (root == state.items.end() || !inventory::isLiveItem(root->second))
        return fail(data::ItemNotFoundMessage, ErrorKind::NotFound);
    Node const top { &root->second, root->first, {} };
    std::string const path = pathAbove(state, rootId);
    walk.section(top, path, false);
    if (auto const* children = walk.childrenOf(rootId)) {
        std::string const childPath = path.empty()
            ? std::string(root->second.get("name").text())
            : path + std::string(PathSeparator) + std::string(root->second.get("name").text());
        for (auto const& child : *children) {
            if (!walk.seen(child.id))
                walk.section(child, childPath);
        }
    }
    return listing;
}

} // namespace trovefold::reports
