// ordered_json_writer.cpp: the ordered pretty writer of the settings files.
#include "server/core/ordered_json_writer.h"

namespace trovefold::json {

OrderedWriter::OrderedWriter(HtmlEscape html) : m_html(html) { open('{'); }

void OrderedWriter::stringMember(std::string_view name, std::string_view value)
{
    key(name);
    appendString(m_out, value, m_html);
}

void OrderedWriter::boolMember(std::string_view name, bool value)
{
    key(name);
    m_out += value ? "true" : "false";
}

void OrderedWriter::integerMember(std::string_view name, std::int64_t value)
{
    key(name);
    m_out += std::to_string(value);
}

void OrderedWriter::beginObject(std::string_view name)
{
    key(name);
    open('{');
}

void OrderedWriter::beginArray(std::string_view name)
{
    key(name);
    open('[');
}

void OrderedWriter::beginObjectElement()
{
    nextElement();
    open('{');
}

void OrderedWriter::end()
{
    bool const empty = m_empty.back();
    char const closer = m_closers.back();
    m_empty.pop_back();
    m_closers.pop_back();
    if (!empty)
        newline();
    m_out += closer;
}

std::string OrderedWriter::take()
{
    while (!m_closers.empty())
        end();
    return std::move(m_out);
}

void OrderedWriter::key(std::string_view name)
{
    nextElement();
    appendString(m_out, name, m_html);
    m_out += ": ";
}

void OrderedWriter::nextElement()
{
    if (!m_empty.back())
        m_out += ',';
    m_empty.back() = false;
    newline();
}

void OrderedWriter::open(char bracket)
{
    m_out += bracket;
    m_closers.push_back(bracket == '{' ? '}' : ']');
    m_empty.push_back(true);
}

void OrderedWriter::newline()
{
    m_out += '\n';
    m_out.append(m_closers.size() * 2, ' ');
}

} // namespace trovefold::json
