import { allocateRows, rowsHeight, type RowList } from "./fitRows";

const list = (rows: number, rowHeight: number, gap: number, min: number): RowList => ({ rows, rowHeight, gap, min });

// The mixer's applications (24 px rows, 4 px apart), the quota tiles (54, 6) and the processes (34, 4).
const mixer = (rows: number) => list(rows, 24, 4, 2);
const quotas = (rows: number) => list(rows, 54, 6, 1);
const processes = (rows: number) => list(rows, 34, 4, 2);

test.each([
  ["everything fits", 1000, [mixer(6), quotas(3), processes(5)], [6, 3, 5]],
  ["the minimums first, in list order, then a row to each in turn", 250, [mixer(6), quotas(3), processes(5)], [3, 1, 3]],
  ["a short list leaves its share to the others", 250, [mixer(1), quotas(1), processes(5)], [1, 1, 4]],
  ["a minimum that does not fit leaves room for the next list's", 60, [quotas(3), processes(5)], [1, 0]],
  ["nothing fits", 20, [mixer(6), quotas(3), processes(5)], [0, 0, 0]],
  ["no space at all", -40, [processes(5)], [0]],
] as const)("%s", (_name, space, lists, rows) => {
  const given = allocateRows(space, [...lists]);
  expect(given).toEqual(rows);
  const used = given.reduce((sum, count, index) => sum + rowsHeight(lists[index], count), 0);
  expect(used).toBeLessThanOrEqual(Math.max(0, space));
});

test("rows take their gaps only between them", () => {
  expect([0, 1, 3].map((rows) => rowsHeight(processes(5), rows))).toEqual([0, 34, 110]);
});
