function request = vantrix_request(command, payload)
%VANTRIX_REQUEST  Build a valid request package for the LCD controller.
%   REQUEST = VANTRIX_REQUEST(COMMAND, PAYLOAD) returns the request as a
%   row of doubles, [COMMAND, N, PAYLOAD, CHECKSUM], ready for
%   VANTRIX_EXCHANGE or VANTRIX(1, REQUEST). N is the number of payload
%   values and CHECKSUM the sum of all the elements before it, modulo 256.
%
%   COMMAND is 17 (the controller answers with one byte) or 18 (it answers
%   with a long answer: three head bytes, the data, a checksum byte).
%   PAYLOAD holds 1 to 128 whole numbers from 0 to 255, of any numeric
%   type, taken in column order.
%
%   A command other than 17 or 18, a value that is not a whole number from
%   0 to 255 (NaN, Inf, fractions, negative or complex values, text,
%   logical values), an empty payload or more than 128 payload values
%   raise an error with the identifier 'vantrix:badRequest'.
%
%   Example
%      request = vantrix_request(17, 65)          % [17 1 65 83]
%      request = vantrix_request(18, [200 100])   % [18 2 200 100 64]
%      answer = vantrix_exchange(vantrix_request(17, 65));
%
%   See also VANTRIX_EXCHANGE, VANTRIX.

if nargin ~= 2
  error('vantrix:badRequest', ...
        'vantrix_request takes two arguments: the command (17 or 18) and the payload.');
end
if ~isnumeric(command) || ~isreal(command) || ~isscalar(command) || ...
    ~(command == 17 || command == 18)
  error('vantrix:badRequest', ...
        'The command must be 17 (answered with one byte) or 18 (answered with a long answer).');
end
if ~isnumeric(payload) || ~isreal(payload)
  error('vantrix:badRequest', ...
        'The payload must hold real whole numbers from 0 to 255, not %s values.', ...
        describe_class(payload));
end
values = double(full(payload(:)'));
count = numel(values);
if count < 1 || count > 128
  error('vantrix:badRequest', ...
        'A request carries 1 to 128 payload values; this payload has %d.', count);
end
% NaN never equals itself, so it fails the whole-number test as well.
bad = find(values < 0 | values > 255 | values ~= fix(values), 1);
if ~isempty(bad)
  error('vantrix:badRequest', ...
        'Payload value %d is %s: every value must be a whole number from 0 to 255.', ...
        bad, num2str(values(bad)));
end
head = [double(command), count, values];
request = [head, mod(sum(head), 256)];
end

function text = describe_class(value)
if isreal(value)
  text = class(value);
else
  text = 'complex';
end
end
