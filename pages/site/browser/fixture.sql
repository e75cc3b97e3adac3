-- Three open projects (one assigned in the tests, two pending) and one closed.
INSERT INTO components (id, kind, title, display_order, start_date, due_date, created_at, updated_at)
VALUES ('p-site', 'project', '官网改版', 0, '2026-03-01', '2026-04-30', '2026-03-01 01:00:00', '2026-03-02 08:00:00'),
       ('p-hire', 'project', '招聘计划', 1, NULL, NULL, '2026-03-03 01:00:00', '2026-03-03 01:00:00'),
       ('p-office', 'project', '办公室搬迁', 2, NULL, '2026-05-10', '2026-03-04 01:00:00', '2026-03-04 01:00:00'),
       ('p-done', 'project', '年度预算', 3, NULL, NULL, '2026-01-04 01:00:00', '2026-02-04 01:00:00');
UPDATE components SET closed_at = '2026-02-04T01:00:00.000Z' WHERE id = 'p-done';
INSERT INTO tasks (id, component_id, content, sort_order, description, notes, created_at)
VALUES ('t1', 'p-site', '确定首页结构', 0, '先做信息架构', '', '2026-03-01 01:00:00'),
       ('t2', 'p-site', '<img src=x onerror=alert(1)>', 1, '', '', '2026-03-01 01:00:00');
UPDATE tasks SET completed_at = '2026-03-02T02:00:00.000Z' WHERE id = 't1';
