function state = vantrix_status()
%VANTRIX_STATUS  Whether a vantrix server runs, and what it has done.
%   VANTRIX_STATUS prints the server's state: its process id, port,
%   release, uptime, the exchanges it relayed, the broken answers by cause
%   and the last error, in the very lines the console client's --status
%   prints for the same record.
%
%   STATE = VANTRIX_STATUS() returns it as a struct and prints nothing:
%      running     true when a server runs on this channel
%      processId   the server's process id
%      port        its port, as 'COM3' or '/dev/ttyUSB0'
%      portOpen    false while the port is lost (it is opened again before
%                  each request)
%      release     the server's release, as '1.6.0'
%      earlier     true when the server is of an earlier release, which
%                  this release's vantrix_exchange does not talk to
%      channel     where the channel lives, as '/run/user/1000' (the
%                  user's own folder) or '/dev/shm'
%      uptime      seconds since it started
%      startedAt   when it started, as a date number (local time)
%      lateMs      its late bound (--late-ms)
%      exchanges   the requests it relayed
%      broken      the broken answers, by cause: a struct with the fields
%                  noAnswer, brokeOff, countAbove124, badChecksum,
%                  portFailed, portGone, notForController, outOfStep
%                  (bytes after an answer, or an earlier request's answer
%                  on the line), and total
%      lastError   the last error's text, '' when none
%      lastErrorAt when it came, as a date number (local time); [] for none
%      answerMs    how long it waits for an answer (--answer-ms)
%      baudRate    the rate its line runs at, in baud (--baud); answerMs
%                  and baudRate are [] for a server of 1.4.0, which does
%                  not tell them
%      lastLookedMs how long ago the server last looked at the channel for
%                  a request, in ms; [] where it does not tell
%      live        false when that look is older than the server ever
%                  goes without one: it is stopped or hung (restart it)
%   When no server runs, running is false and the other fields are empty.
%   A server of an earlier release runs without telling its state: running
%   and earlier are true, release names it where it can be told ('1.1.0',
%   '1.2.0'), and the fields of its state are empty.
%
%   The state is read where the server alone writes it: the call opens no
%   channel, takes no lock and posts nothing, so an exchange in progress (of
%   this session or another) goes on undisturbed.
%
%   Example
%      vantrix_status
%      s = vantrix_status();
%      if s.running, fprintf('%d exchanges\n', s.exchanges); end
%
%   See also VANTRIX_EXCHANGE, VANTRIX_VERSION.

c = vantrix_contract();
[look, numbers, port, release, lastError, folder, ~, ~, report] = vantrix(c.mode.status);
causes = {'noAnswer', 'brokeOff', 'countAbove124', 'badChecksum', ...
          'portFailed', 'portGone', 'notForController', 'outOfStep'};
k = c.look;
s = struct('running', look == k.running || look == k.noRecord || look == k.earlier, ...
           'processId', [], 'port', '', ...
           'portOpen', [], 'release', char(release), 'earlier', look == k.earlier, ...
           'channel', char(folder), 'uptime', [], 'startedAt', [], ...
           'lateMs', [], 'exchanges', [], 'broken', [], 'lastError', '', ...
           'lastErrorAt', [], 'answerMs', [], 'baudRate', [], 'lastLookedMs', [], ...
           'live', []);
if look == k.unreadable
  error('vantrix:noState', ...
        'A server runs, but its state record could not be read whole.');
end
if look == k.running
  r = c.row;
  s.processId = numbers(r.processId);
  s.port = char(port);
  s.portOpen = numbers(r.portOpen) ~= 0;
  s.release = char(release);
  s.uptime = numbers(r.uptime);
  s.startedAt = local_date(numbers(r.startedAt), numbers, r);
  s.lateMs = numbers(r.lateMs);
  s.exchanges = numbers(r.exchanges);
  broken = struct();
  for i = 1:numel(causes)
    broken.(causes{i}) = numbers(r.broken - 1 + i);
  end
  broken.total = sum(numbers(r.broken:r.broken - 1 + numel(causes)));
  s.broken = broken;
  s.lastError = char(lastError);
  if numbers(r.lastErrorAt) ~= 0
    s.lastErrorAt = local_date(numbers(r.lastErrorAt), numbers, r);
  end
  if numel(numbers) >= r.baudRate && numbers(r.answerMs) ~= 0
    s.answerMs = numbers(r.answerMs);
  end
  if numel(numbers) >= r.baudRate && numbers(r.baudRate) ~= 0
    s.baudRate = numbers(r.baudRate);
  end
  if numel(numbers) >= r.lookOverdue && numbers(r.lookedAgoMs) >= 0
    s.lastLookedMs = numbers(r.lookedAgoMs);
    s.live = numbers(r.lookOverdue) == 0;
  end
end
if nargout == 0
  % The console client's own text of this record, line for line.
  fprintf('%s', char(report));
else
  state = s;
end
end

% A time in seconds since 1970 (UTC) as a date number of local time: by its
% distance from the module's now (the start plus the uptime), the places in
% the row R.
function day = local_date(seconds, numbers, r)
day = now() - (numbers(r.startedAt) + numbers(r.uptime) - seconds) / 86400;
end

