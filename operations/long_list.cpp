// A list for a box's details: its first lines as they come, then how many more there were.
#include "long_list.h"

void LongList::add(const std::string& line)
{
    if (count_++ < limit_)
        lines_ += line + "\n";
}

std::string LongList::text(const std::function<std::string(std::size_t)>& number, const std::string& unit) const
{
    std::string text = lines_;
    if (count_ > limit_)
        text += "… และอีก " + number(count_ - limit_) + " " + unit + "\n";
    if (!text.empty())
        text.pop_back();
    return text;
}
