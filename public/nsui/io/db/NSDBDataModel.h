// A table of text cells: the result of a query, or a table built by hand.
// Every value is held as its text form; a NULL value reads "None".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NSUI {

class NSDBDataModel {
public:
    NSDBDataModel();
    virtual ~NSDBDataModel();

    // Removes all rows and empties the row under construction.
    void clear();

    // Append a cell to the row under construction ("%i" for integers).
    void addValue(const std::string& value);
    void addValue(std::string&& value);
    void addIntValue(int32_t value);

    // Appends the row under construction to the rows and starts a new one.
    void commitRow();

    int32_t getRowCount() const;
    // Cell count of the first row; 0 without rows.
    int32_t getColumnCount() const;
    // Cell count of the row; 0 when the row is out of range.
    int32_t getRowColumnCount(int32_t row) const;
    // The cell; "" when row or column is out of range.
    std::string getString(int32_t row, int32_t column) const;
    // atoi of the cell; 0 when out of range.
    int32_t getInt(int32_t row, int32_t column) const;

    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> currentRow;
};

}  // namespace NSUI
