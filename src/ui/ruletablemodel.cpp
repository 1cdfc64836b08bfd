/*
 * Shows a RuleStore as a two-column editable table with one extra new-row line after the last
 * rule, marked "*" in the vertical header. Each store signal becomes the matching Qt reset,
 * insert, remove or data-change notification, and m_changingRows counts the structural changes
 * that are between their begin and end. Edits go back through the store: text typed on the new-row
 * line appends a rule, while an edit elsewhere first moves the store to that row; setValue then
 * writes the column, and any failure is reported through the failed signal.
 */
#include "ui/ruletablemodel.h"

#include "engine/rulestore.h"

using namespace Qt::StringLiterals;

RuleTableModel::RuleTableModel(RuleStore &store, QObject *parent)
    : QAbstractTableModel(parent)
    , m_store(store)
{
    connect(&m_store, &RuleStore::rowsAboutToBeReset, this, [this] {
        ++m_changingRows;
        beginResetModel();
    });
    connect(&m_store, &RuleStore::rowsReset, this, [this] {
        endResetModel();
        --m_changingRows;
    });
    // A new rule is appended where the new-row line stands: to the view the line becomes the
    // rule and a fresh line appears below it, so an editor open on the line stays on its row.
    connect(&m_store, &RuleStore::rowAboutToBeInserted, this, [this](int row) {
        ++m_changingRows;
        // With three rules the line is row 3. The store appends its rule at 3, and the view is
        // told a row appeared at 4, so row 3 is now the rule and row 4 is the fresh line.
        beginInsertRows({}, row + 1, row + 1);
    });
    connect(&m_store, &RuleStore::rowInserted, this, [this](int row) {
        endInsertRows();
        // The "*" moves from row to row + 1, so both header sections change.
        emit headerDataChanged(Qt::Vertical, row, row + 1);
        --m_changingRows;
    });
    connect(&m_store, &RuleStore::rowAboutToBeRemoved, this, [this](int row) {
        ++m_changingRows;
        beginRemoveRows({}, row, row);
    });
    connect(&m_store, &RuleStore::rowRemoved, this, [this] {
        endRemoveRows();
        --m_changingRows;
    });
    connect(&m_store, &RuleStore::rowChanged, this,
            [this](int row) { emit dataChanged(index(row, 0), index(row, columnCount() - 1)); });
}

int RuleTableModel::newRowLine() const
{
    // The line's row equals the rule count: three rules occupy rows 0–2 and the line is row 3.
    return m_store.RecordCount();
}

int RuleTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_store.RecordCount() + 1;
}

int RuleTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant RuleTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) {
        return {};
    }
    return m_store.valueAt(index.row(), RuleStore::Column(index.column())).toString();
}

bool RuleTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole) {
        return false;
    }
    const auto column = RuleStore::Column(index.column());
    Result<> reached = Result<>::success();
    // An edit on the line must first create a record, and an edit elsewhere must first position
    // the store on its row.
    if (index.row() == newRowLine()) {
        if (value.toString().isEmpty()) {
            return false; // nothing typed: no rule is started
        }
        reached = m_store.AddNew();
    } else {
        if (m_store.valueAt(index.row(), column).toString() == value.toString()) {
            return false; // left as it was: nothing to write
        }
        reached = m_store.moveTo(index.row());
    }
    // setValue writes to whichever record AddNew or moveTo left current; if reaching that record
    // failed, its failure is passed on instead.
    const Result<> set = reached ? m_store.setValue(column, value.toString()) : reached;
    if (!set) {
        emit failed(set.reason());
        return false;
    }
    return true;
}

QVariant RuleTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        return section == 0 ? u"検索ファイル名"_s : u"処理バッチファイルまたはプログラム"_s;
    }
    // Every row's header is blank except the new-row line's "*".
    return section == newRowLine() ? u"*"_s : QString();
}

Qt::ItemFlags RuleTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Every valid cell is editable, including both cells of the new-row line.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}
