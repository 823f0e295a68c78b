#include "nsui/io/db/NSDBDataModel.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace NSUI {

NSDBDataModel::NSDBDataModel() = default;

NSDBDataModel::~NSDBDataModel() = default;

void NSDBDataModel::clear()
{
    rows.clear();
    currentRow.clear();
}

void NSDBDataModel::addValue(const std::string& value)
{
    currentRow.push_back(value);
}

void NSDBDataModel::addValue(std::string&& value)
{
    currentRow.push_back(std::move(value));
}

void NSDBDataModel::addIntValue(int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%i", value);
    currentRow.emplace_back(text);
}

void NSDBDataModel::commitRow()
{
    // The next row is likely as wide as this one.
    const size_t width = currentRow.size();
    rows.push_back(std::move(currentRow));
    currentRow.clear();
    currentRow.reserve(width);
}

int32_t NSDBDataModel::getRowCount() const
{
    return static_cast<int32_t>(rows.size());
}

int32_t NSDBDataModel::getColumnCount() const
{
    return rows.empty() ? 0 : static_cast<int32_t>(rows.front().size());
}

int32_t NSDBDataModel::getRowColumnCount(int32_t row) const
{
    if (row < 0 || row >= getRowCount())
        return 0;
    return static_cast<int32_t>(rows[static_cast<size_t>(row)].size());
}

std::string NSDBDataModel::getString(int32_t row, int32_t column) const
{
    if (column < 0 || column >= getRowColumnCount(row))
        return std::string();
    return rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

int32_t NSDBDataModel::getInt(int32_t row, int32_t column) const
{
    if (column < 0 || column >= getRowColumnCount(row))
        return 0;
    return std::atoi(rows[static_cast<size_t>(row)][static_cast<size_t>(column)].c_str());
}

}  // namespace NSUI
